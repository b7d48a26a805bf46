// The code editor's worker factory and loader are installed here once the
// editor is bundled (the JSON language on its own worker, the rest on the
// general one). Until then there is nothing to install.
export function installEditorWorkers(): void {}
