// The update offer's life, apart from how it is drawn: the check once per
// start, the download with its progress, and the restart.
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "../../lib/bridge/bridge";
import { checkForUpdate, restartApp, type Update } from "../../lib/bridge/shell";
import { mayEndProgram } from "../tabs/closingTabs";
import { failureText, isMandatory, nextProgress } from "./updateModel";

// The offer as the dialog shows it (the updater's own answer is the shell's
// Update).
interface ShownUpdate {
  version: string;
  date: string;
  body: string;
  mandatory: boolean;
}

interface UpdateOffer {
  checking: boolean;
  update: ShownUpdate | null;
  // Escape and a click beside the dialog dismiss it.
  dismissible: boolean;
  downloading: boolean;
  progress: number;
  error: string | null;
  dismiss: () => void;
  apply: () => Promise<void>;
}

// Asks the updater for a newer version once; a dismissed update comes back
// at the next start, as nothing records it.
export function useUpdateOffer(): UpdateOffer {
  const [checking, setChecking] = useState(true);
  const [update, setUpdate] = useState<ShownUpdate | null>(null);
  const [downloading, setDownloading] = useState(false);
  const [progress, setProgress] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const handle = useRef<Update | null>(null);
  // Bumped on dismiss: a download of an earlier offer never restarts the program.
  const offerRun = useRef(0);

  useEffect(() => {
    let gone = false;
    (async () => {
      try {
        if (await invoke<boolean>("is_packaged_msix")) return;
        const offered = await checkForUpdate();
        if (gone) {
          void offered?.close().catch(() => undefined);
          return;
        }
        if (!offered) return;
        handle.current = offered;
        setUpdate({
          version: offered.version,
          date: offered.date ?? "",
          body: offered.body ?? "",
          mandatory: isMandatory(offered.rawJson),
        });
      } catch (reason) {
        if (!gone) console.error("Update check failed:", reason);
      } finally {
        if (!gone) setChecking(false);
      }
    })();
    return () => {
      gone = true;
    };
  }, []);

  const dismiss = useCallback(() => {
    const dropped = handle.current;
    handle.current = null;
    offerRun.current += 1;
    setUpdate(null);
    setDownloading(false);
    // Cancels a running download: it installs nothing, and nothing restarts
    // the program behind the user's back.
    void dropped?.close().catch(() => undefined);
  }, []);

  const apply = useCallback(async () => {
    const current = handle.current;
    // The restart that ends the download loses what tabs hold pending; the
    // dialog covers the window meanwhile, so nothing new is pending by then.
    if (!current || !mayEndProgram()) return;
    const run = offerRun.current;
    setDownloading(true);
    setError(null);
    setProgress(0);
    try {
      await current.downloadAndInstall((event) => {
        if (offerRun.current === run) setProgress((value) => nextProgress(value, event));
      });
      if (offerRun.current !== run) return;
      await restartApp();
    } catch (reason) {
      if (offerRun.current !== run) return;
      console.error("Update failed:", reason);
      setError(failureText(reason));
      setDownloading(false);
    }
  }, []);

  const dismissible = update !== null && !update.mandatory;
  useEffect(() => {
    if (!dismissible) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") dismiss();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [dismissible, dismiss]);

  return { checking, update, dismissible, downloading, progress, error, dismiss, apply };
}
