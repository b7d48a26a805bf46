// The update check and its dialog come with the update screen; until then the
// host shows nothing, as it does whenever no update is offered.
export function UpdateModal() {
  return null;
}
