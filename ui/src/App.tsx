import { useEffect, useState } from "react";
import { invoke } from "./lib/bridge";

type Answer = { state: "waiting" } | { state: "answered"; packaged: boolean } | { state: "failed"; error: string };

function answerText(answer: Answer): string {
  switch (answer.state) {
    case "waiting":
      return "is_packaged_msix: …";
    case "answered":
      return `is_packaged_msix: ${answer.packaged}`;
    case "failed":
      return `is_packaged_msix failed: ${answer.error}`;
  }
}

export default function App() {
  const [answer, setAnswer] = useState<Answer>({ state: "waiting" });

  useEffect(() => {
    let current = true;
    invoke<boolean>("is_packaged_msix")
      .then((packaged) => current && setAnswer({ state: "answered", packaged }))
      .catch((error: unknown) => current && setAnswer({ state: "failed", error: String(error) }));
    return () => {
      current = false;
    };
  }, []);

  return (
    <main className="app">
      <img className="app-logo" src="/logo-white.svg" alt="" width={172} height={172} />
      <h1>Ostrel Database Management</h1>
      <p id="packaged-answer" className={`answer answer-${answer.state}`}>
        {answerText(answer)}
      </p>
    </main>
  );
}
