// Just enough to drive React views in jsdom: render, click, type.
import { act, type ReactElement } from "react";
import { createRoot, type Root } from "react-dom/client";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export interface Rendered {
  container: HTMLElement;
  unmount(): void;
}

// A root that stays in the document across renders, for tests that render
// the same view again with other props.
export interface Mounted {
  container: HTMLDivElement;
  show(element: ReactElement): void;
  unmount(): void;
}

export function mount(): Mounted {
  const container = document.createElement("div");
  document.body.appendChild(container);
  const root = createRoot(container);
  return {
    container,
    show: (element) => act(() => root.render(element)),
    unmount: () => {
      act(() => root.unmount());
      container.remove();
    },
  };
}

export async function render(element: ReactElement): Promise<Rendered> {
  const container = document.createElement("div");
  document.body.appendChild(container);
  let root!: Root;
  await act(async () => {
    root = createRoot(container);
    root.render(element);
  });
  return {
    container,
    unmount: () => {
      act(() => root.unmount());
      container.remove();
    },
  };
}

export async function click(element: Element | null | undefined): Promise<void> {
  if (!element) throw new Error("nothing to click");
  await act(async () => {
    element.dispatchEvent(new MouseEvent("click", { bubbles: true }));
  });
}

export async function type(element: Element | null | undefined, value: string): Promise<void> {
  if (!(element instanceof HTMLInputElement || element instanceof HTMLTextAreaElement || element instanceof HTMLSelectElement)) {
    throw new Error("nothing to type into");
  }
  const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(element), "value")?.set;
  await act(async () => {
    setter?.call(element, value);
    element.dispatchEvent(new Event(element instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }));
  });
}

export function buttonByText(text: string): HTMLButtonElement | undefined {
  return [...document.querySelectorAll("button")].find((button) => button.textContent?.trim() === text);
}

export const field = (name: string) => document.querySelector<HTMLInputElement>(`[name="${name}"]`);

// The lengths of the texts written into a text area's value or default text
// from now on, apart from typing through type(): what the page itself writes
// into the field.
export function textWrites(area: HTMLTextAreaElement): number[] {
  const written: number[] = [];
  for (const property of ["value", "defaultValue"] as const) {
    const own = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, property)!;
    Object.defineProperty(area, property, {
      configurable: true,
      get: () => own.get!.call(area),
      set: (text: string) => {
        written.push(text.length);
        own.set!.call(area, text);
      },
    });
  }
  return written;
}
