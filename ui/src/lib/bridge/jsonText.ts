// Where a value ends in JSON text, found without decoding it: the reply's
// rows are read in place by these, and the parser's ordered objects find
// their member names with them. Brackets and strings are checked; a
// scalar's own text is checked when it is decoded.
export const isSpace = (code: number) => code === 32 || code === 9 || code === 10 || code === 13;

export function skipSpace(text: string, at: number): number {
  while (isSpace(text.charCodeAt(at))) at++;
  return at;
}

export function malformed(at: number): SyntaxError {
  return new SyntaxError(`Malformed JSON at ${at}`);
}

// The end of the string whose opening quote is at `start`.
export function stringEnd(text: string, start: number): number {
  for (let at = start + 1; ; ) {
    const quote = text.indexOf('"', at);
    if (quote < 0) throw malformed(start);
    let before = quote - 1;
    while (text.charCodeAt(before) === 92) before--;
    if ((quote - 1 - before) % 2 === 0) return quote + 1;
    at = quote + 1;
  }
}

// The end of the value that starts at `start`.
export function valueEnd(text: string, start: number): number {
  const first = text.charCodeAt(start);
  if (first === 34) return stringEnd(text, start);
  if (first === 91 || first === 123) {
    let depth = 0;
    for (let at = start; at < text.length; ) {
      const code = text.charCodeAt(at);
      if (code === 34) {
        at = stringEnd(text, at);
        continue;
      }
      if (code === 91 || code === 123) depth++;
      else if ((code === 93 || code === 125) && --depth === 0) return at + 1;
      at++;
    }
    throw malformed(start);
  }
  let at = start;
  for (let code = text.charCodeAt(at); at < text.length && code !== 44 && code !== 93 && code !== 125 && !isSpace(code); ) {
    code = text.charCodeAt(++at);
  }
  if (at === start) throw malformed(start);
  return at;
}
