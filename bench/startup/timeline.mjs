// The start-up timeline the program writes on stderr while
// OSTREL_REPORT_READY is set: "ostrel-timeline <wall-clock ms> <what>
// <detail>" from the core, and one "ostrel-timeline page {...}" line with the
// page's own marks, its resource timings and the frame that showed the list.
// Every time here is in ms from the process start the benchmark took.

const NATIVE_LINE = /^ostrel-timeline (\d+\.\d+) (\S+) ?(.*)$/;
const PAGE_LINE = /^ostrel-timeline page (\{.*\})$/;

export function timelineOf(stderr, startedAt) {
  const since = (at) => (at === null || at === undefined ? null : at - startedAt);
  const native = [];
  let page = null;
  for (const text of stderr.split('\n')) {
    const pageLine = PAGE_LINE.exec(text);
    if (pageLine) {
      page = JSON.parse(pageLine[1]);
      continue;
    }
    const found = NATIVE_LINE.exec(text);
    if (!found) continue;
    const event = { at: since(Number(found[1])), what: found[2], detail: found[3] };
    // "bridge-reply <command> <wall-clock ms it arrived>"
    if (event.what === 'bridge-reply') {
      const [name, arrived] = event.detail.split(' ');
      Object.assign(event, { name, arrived: since(Number(arrived)) });
    }
    native.push(event);
  }
  const marks = (page?.marks ?? []).map(([at, what, detail]) => ({ at: since(at), what, detail }));
  const resources = (page?.resources ?? []).map((r) => ({ ...r, start: since(r.start), end: since(r.end) }));
  return { native, marks, resources, shown: since(page?.shown), domInteractive: since(page?.domInteractive), found: page !== null };
}

const first = (events, what, test = () => true) => events.find((e) => e.what === what && test(e))?.at;
const assetPath = (event) => event.detail.split(' ')[0];

// Each bridge call of the page beside the core's side of it: the k-th call
// of a command the page sent is the k-th the core received.
export function bridgeCalls(timeline) {
  const byName = new Map();
  for (const event of timeline.native.filter((e) => e.what === 'bridge-reply')) {
    const calls = byName.get(event.name) ?? [];
    calls.push({ arrived: event.arrived, answered: event.at });
    byName.set(event.name, calls);
  }
  for (const calls of byName.values()) calls.sort((a, b) => a.arrived - b.arrived);
  const sent = timeline.marks.filter((m) => m.what === 'bridge-call');
  const resolved = new Map(timeline.marks.filter((m) => m.what === 'bridge-resolved').map((m) => [m.detail.split(' ')[0], m.at]));
  const seen = new Map();
  return sent.map((mark) => {
    const [seq, name] = mark.detail.split(' ');
    const k = seen.get(name) ?? 0;
    seen.set(name, k + 1);
    const core = byName.get(name)?.[k];
    return { name, sent: mark.at, resolved: resolved.get(seq), core };
  });
}

export const PHASES = [
  ['main', 'process start to main()'],
  ['context', 'application context built'],
  ['gtk', 'GTK and the display opened'],
  ['window', 'window and web view created'],
  ['shown', 'window shown, page asked for'],
  ['pageFile', 'to the page file answered'],
  ['mainScript', 'page file to the main script answered'],
  ['parse', 'main script answered to its first line run'],
  ['evaluate', 'modules evaluated, first render asked'],
  ['render', 'first render (the loading view)'],
  ['fileRead', 'saved connections file read'],
  ['secrets', 'secret store read before the list'],
  ['listCommit', 'hydrated to the list in the document'],
  ['frame', 'list in the document to its frame shown'],
  ['firstScriptToList', 'first script run to the list shown'],
];

export function phasesOf(timeline) {
  const n = timeline.native;
  const m = timeline.marks;
  const at = {
    main: first(n, 'main'),
    contextStart: first(n, 'context-start'),
    contextBuilt: first(n, 'context-built'),
    gtk: first(n, 'gtk-ready'),
    window: first(n, 'window-created'),
    shown: first(n, 'window-shown'),
    pageFile: first(n, 'asset', (e) => assetPath(e) === '/index.html'),
    mainScript: first(n, 'asset', (e) => /^\/assets\/index-.*\.js$/.test(assetPath(e))),
    scriptStart: first(m, 'script-start'),
    entryRun: first(m, 'entry-run'),
    firstCommit: first(m, 'app-first-commit'),
    hydrateStart: first(m, 'hydrate-start'),
    fileRead: first(m, 'connections-file-read'),
    secretsRead: first(m, 'secrets-read'),
    hydrated: first(m, 'hydrated'),
    listCommit: first(m, 'list-committed'),
  };
  const span = (from, to) => (from !== undefined && to !== undefined ? to - from : undefined);
  return {
    main: at.main,
    context: span(at.contextStart, at.contextBuilt),
    gtk: span(at.contextBuilt, at.gtk),
    window: span(at.gtk, at.window),
    shown: span(at.window, at.shown),
    pageFile: span(at.shown, at.pageFile),
    mainScript: span(at.pageFile, at.mainScript),
    parse: span(at.mainScript, at.scriptStart),
    evaluate: span(at.scriptStart, at.entryRun),
    render: span(at.entryRun, at.firstCommit),
    fileRead: span(at.hydrateStart, at.fileRead),
    // Entries read once the list is out are not on its way.
    secrets: at.secretsRead !== undefined && at.hydrated !== undefined && at.secretsRead > at.hydrated ? 0 : span(at.fileRead, at.secretsRead),
    listCommit: span(at.hydrated, at.listCommit),
    frame: timeline.shown !== null ? span(at.listCommit, timeline.shown) : undefined,
    firstScriptToList: timeline.shown !== null ? span(at.scriptStart, timeline.shown) : undefined,
  };
}

const ms = (value) => (value === null || value === undefined ? '     -' : value.toFixed(1).padStart(6));

// One line per event in time order; the bridge calls of one command made
// together (the secret reads of 50 connections) are folded into one line.
export function printTimeline(timeline, indent) {
  if (!timeline.found) {
    console.log(`${indent}(this build writes no timeline)`);
    return;
  }
  const lines = [];
  for (const event of timeline.native) {
    if (event.what === 'bridge-reply') continue;
    if (event.what === 'asset') {
      const [path, bytes, took] = event.detail.split(" ");
      lines.push([event.at, `core: answered ${path}, ${bytes} bytes, ${took} ms in the scheme handler`]);
    } else {
      lines.push([event.at, `core: ${event.what}${event.detail ? ` ${event.detail}` : ''}`]);
    }
  }
  for (const mark of timeline.marks) {
    if (mark.what === 'bridge-call' || mark.what === 'bridge-resolved') continue;
    lines.push([mark.at, `page: ${mark.what}${mark.detail ? ` ${mark.detail}` : ''}`]);
  }
  for (const resource of timeline.resources) {
    lines.push([resource.end, `page: fetched ${resource.name.replace(/^[a-z]+:\/\/[^/]*/, '')} (${resource.size} bytes, asked at ${ms(resource.start).trim()})`]);
  }
  const calls = bridgeCalls(timeline);
  for (let i = 0; i < calls.length; ) {
    let j = i + 1;
    while (j < calls.length && calls[j].name === calls[i].name) j++;
    const group = calls.slice(i, j);
    const span = (values) => {
      const known = values.filter((v) => v !== undefined && v !== null);
      if (!known.length) return '-';
      const low = Math.min(...known);
      const high = Math.max(...known);
      return group.length > 1 ? `${low.toFixed(1)}..${high.toFixed(1)}` : low.toFixed(1);
    };
    const count = group.length > 1 ? ` x${group.length}` : '';
    lines.push([
      group[0].sent,
      `bridge ${group[0].name}${count}: page sent ${span(group.map((c) => c.sent))}, core got ${span(group.map((c) => c.core?.arrived))}, core answered ${span(group.map((c) => c.core?.answered))}, page resolved ${span(group.map((c) => c.resolved))}`,
    ]);
    i = j;
  }
  if (timeline.domInteractive !== null) lines.push([timeline.domInteractive, 'page: document interactive']);
  if (timeline.shown !== null) lines.push([timeline.shown, 'page: the frame showing the list is out']);
  lines.sort((a, b) => (a[0] ?? 0) - (b[0] ?? 0));
  for (const [at, text] of lines) console.log(`${indent}${ms(at)}  ${text}`);
}
