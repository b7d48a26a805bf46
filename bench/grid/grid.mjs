// Grid benchmark: a SQLite file with one table of ROWS rows and 10 columns
// (one of them integers past 2^53, so the reply takes the exact-number road),
// one saved connection to it, the real program under WebKitWebDriver. A query
// tab opened from the table's menu runs with F5; the page's bridge call is
// watched, and its query widened to the whole table. In the page it measures
// the time from the reply to the first grid rows on screen, the quick
// filter from a keystroke to the next frame, and every frame
// while the grid scrolls to its end; the web process's resident memory is
// read before the run, after the rows are shown and after the scroll, and,
// in a program of its own for each, the grid's and the floor's after the same
// scroll alone. The
// rows the second pass draws are watched through weak references, and the
// ones still alive after the heap is made to collect show what is held.
// Run under a display (see run.sh beside this file).
import { mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch, makeHome } from '../../tests/e2e/lib/app.mjs';
import { buildMeasurements, Key, openQueryTab, residentKiB, saveSqliteConnection, webProcessOf } from '../lib/page.mjs';

const rows = Number(process.env.ROWS ?? 100000);
const scrollFrames = Number(process.env.SCROLL_FRAMES ?? 600);
const turns = Number(process.env.TURNS ?? 3);
const connectionId = '5d1c0a3e-2b4f-4e6a-8c9d-0e1f2a3b4c5d';

// Installed before F5: widens the query, stamps the reply and the first frame
// that shows grid rows after it.
const installProbe = (query) => `
  const probe = (window.__gridBench = { replyAt: null, firstRowsAt: null, replyChars: 0 });
  const handler = window.__ostrelBridge;
  const post = handler.call.bind(handler);
  handler.call = (message) => {
    if (!message.includes('"cmd":"execute_query"')) return post(message);
    const request = JSON.parse(message);
    request.args.query = ${JSON.stringify(query)};
    // The request, not the reply: 12 MiB of text held here would count as
    // the grid's memory. The parse comparison asks for the reply again.
    probe.request = JSON.stringify(request);
    return post(probe.request).then((reply) => {
      probe.replyAt = performance.now();
      probe.replyChars = reply.length;
      return reply;
    });
  };
  const watch = () => {
    if (probe.replyAt !== null && document.querySelector('[data-testid="results-grid"] tbody tr[data-index]')) {
      probe.firstRowsAt = performance.now();
      return;
    }
    requestAnimationFrame(watch);
  };
  requestAnimationFrame(watch);
`;

const GRID = '[data-testid="results-grid"]';
const FLOOR = '#grid-bench-floor';

// Scrolls the element of the selector arguments[1] from top to end in equal
// steps, one per frame, and returns every frame's duration.
const scrollToEnd = `
  const done = arguments[arguments.length - 1];
  const frames = arguments[0];
  const grid = document.querySelector(arguments[1]);
  let drawnRows = 0;
  const step = Math.ceil((grid.scrollHeight - grid.clientHeight) / frames);
  const times = [];
  // The page's own work per scroll: from a capturing listener, which runs
  // first, to one added after the grid's, which runs last.
  const scripts = [];
  let scrollStart = 0;
  const first = () => { scrollStart = performance.now(); };
  const last_ = () => scripts.push(performance.now() - scrollStart);
  document.addEventListener('scroll', first, true);
  grid.addEventListener('scroll', last_);
  let last = null;
  const frame = (now) => {
    if (last !== null) times.push(now - last);
    last = now;
    if (times.length === frames >> 1) drawnRows = grid.querySelectorAll('tbody tr[data-index]').length;
    if (grid.scrollTop + grid.clientHeight >= grid.scrollHeight - 1) {
      document.removeEventListener('scroll', first, true);
      grid.removeEventListener('scroll', last_);
      done({ times, drawnRows, scripts: scripts.sort((a, b) => a - b), lastRow: grid.querySelector('tbody tr[data-index]:last-of-type')?.dataset.rowNumber ?? null });
      return;
    }
    grid.scrollTop += step;
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
`;

// The floor: a bare table of the cells the grid draws, in the grid's place
// in the same page (the grid hidden and shrunk to no height meanwhile), a box with strict
// containment as the least costly to scroll there, with the grid's scroll height, column widths, row height, font size,
// borders, padding and ellipsis, and the rows the grid draws (the visible
// ones and those beyond, as many as the grid drew midway through its first
// scroll, arguments[1]). Its scroll listener
// reads the offset, sizes the two spacers and sets the texts of the rows
// in place: the least a page can do to show the same cells. Its texts are
// the table's own, made from the formulas that filled it. arguments[0] is
// true when the serial column holds its integers past 2^53.
const installFloor = `
  const wideSerial = arguments[0];
  const grid = document.querySelector('${GRID}');
  const table = grid.querySelector('table');
  const widths = [...table.querySelectorAll('col')].map((col) => col.style.width);
  const headerHeight = table.querySelector('thead').getBoundingClientRect().height;
  const rowHeight = grid.querySelector('tbody tr[data-index]').getBoundingClientRect().height;
  const total = ${rows};
  const count = Math.min(total, arguments[1]);
  const overscan = Math.max(0, Math.floor((count - Math.ceil(grid.clientHeight / rowHeight)) / 2));
  const texts = [
    (x) => String(x),
    (x) => 'name ' + x,
    (x) => 'user' + x + '@example.com',
    (x) => String(x % 1000),
    (x) => String(x * 1.25),
    (x) => (wideSerial ? (9007199254740993n + BigInt(x)).toString() : String(993 + x)),
    (x) => '2024-01-01 12:00:' + (x % 60),
    (x) => String(x % 2),
    (x) => 'note for row ' + x,
    (x) => 'C' + String(x).padStart(8, '0'),
  ];
  const names = ['id INTEGER', 'name TEXT', 'email TEXT', 'qty INTEGER', 'price REAL', 'serial INTEGER', 'created TEXT', 'flag INTEGER', 'note TEXT', 'code TEXT'];
  const style = document.createElement('style');
  style.textContent = \`
    #grid-bench-floor th { position: sticky; top: 0; height: \${headerHeight}px; box-sizing: border-box; padding: 0 8px;
      border-right: 1px solid var(--t-border); border-bottom: 1px solid var(--t-border); background: var(--t-surface);
      text-align: left; font-weight: normal; overflow: hidden; white-space: nowrap; }
    #grid-bench-floor td { padding: 0 8px; border-right: 1px solid var(--t-border-subtle); border-bottom: 1px solid var(--t-border-subtle);
      overflow: hidden; text-overflow: ellipsis; white-space: nowrap; color: var(--color-zinc-300); }
    #grid-bench-floor th:first-child { text-align: center; }
    #grid-bench-floor td:first-child { padding: 0 4px; text-align: center; color: var(--color-zinc-600); }
    #grid-bench-floor td.spacer { padding: 0; border: 0; }\`;
  document.head.append(style);
  const floor = document.createElement('div');
  floor.id = 'grid-bench-floor';
  floor.style.cssText = 'min-height: 0; flex: 1 1 0%; overflow: auto; contain: strict; display: none;';
  const tableStyle = \`width: \${table.style.width}; table-layout: fixed; border-collapse: separate; border-spacing: 0; font-size: \${table.style.fontSize};\`;
  const head = ['#', ...names].map((name) => {
    const [label, type] = name.split(' ');
    return '<th>' + label + (type ? ' <small>' + type + '</small>' : '') + '</th>';
  }).join('');
  floor.innerHTML = '<table style="' + tableStyle + '"><colgroup>' + widths.map((width) => '<col style="width: ' + width + '">').join('') +
    '</colgroup><thead><tr>' + head + '</tr></thead><tbody></tbody></table>';
  const tbody = floor.querySelector('tbody');
  const spacer = () => {
    const row = tbody.insertRow();
    const cell = row.insertCell();
    cell.className = 'spacer';
    cell.colSpan = widths.length;
    return cell;
  };
  const above = spacer();
  const cells = [];
  for (let r = 0; r < count; r++) {
    const row = tbody.insertRow();
    row.style.height = rowHeight + 'px';
    cells.push(widths.map(() => row.insertCell().appendChild(document.createTextNode(''))));
  }
  const below = spacer();
  let shownFirst = -1;
  const draw = () => {
    const first = Math.max(0, Math.min(total - count, Math.floor(floor.scrollTop / rowHeight) - overscan));
    if (first === shownFirst) return;
    shownFirst = first;
    above.style.height = first * rowHeight + 'px';
    below.style.height = (total - first - count) * rowHeight + 'px';
    cells.forEach((row, r) => {
      const x = first + r + 1;
      row[0].data = String(x);
      for (let c = 0; c < texts.length; c++) row[c + 1].data = texts[c](x);
    });
  };
  draw();
  floor.addEventListener('scroll', draw, { passive: true });
  grid.after(floor);
`;

// Shows the floor in the grid's place (arguments[0] true) or the grid again;
// either starts at its top.
const showFloor = `
  const grid = document.querySelector('${GRID}');
  const floor = document.querySelector('${FLOOR}');
  grid.scrollTop = 0;
  floor.scrollTop = 0;
  grid.style.flex = arguments[0] ? '0 0 0px' : '';
  grid.style.visibility = arguments[0] ? 'hidden' : '';
  floor.style.display = arguments[0] ? '' : 'none';
`;

// The engine's own frame interval with nothing to draw, for reference.
const idleFrameTimes = `
  const done = arguments[arguments.length - 1];
  const times = [];
  let last = null;
  const frame = (now) => {
    if (last !== null) times.push(now - last);
    last = now;
    if (times.length < 120) requestAnimationFrame(frame);
    else done(times.sort((a, b) => a - b)[60]);
  };
  requestAnimationFrame(frame);
`;

// Keeps a weak reference to every grid row the page adds from now on.
const watchRows = `
  const refs = (window.__gridRows = []);
  const tbody = document.querySelector('[data-testid="results-grid"] tbody');
  window.__gridRowWatch = new MutationObserver((records) => {
    for (const record of records) for (const node of record.addedNodes) if (node.dataset?.index) refs.push(new WeakRef(node));
  });
  window.__gridRowWatch.observe(tbody, { childList: true });
`;

// The engine has no collection to call from a page, so the heap is made to
// outgrow its last full collection a few times: what survives that is held.
// Resolves with the rows seen since watchRows that are still alive, and how
// many of those are no longer in the page.
const heldRowsAfterCollection = `
  const done = arguments[arguments.length - 1];
  window.__gridRowWatch.disconnect();
  let round = 0;
  const churn = () => {
    let kept = [];
    for (let i = 0; i < 3000000; i++) kept.push({ i, s: 'x' + i });
    kept = null;
    if (++round < 6) setTimeout(churn, 200);
    else setTimeout(count, 1000);
  };
  const count = () => {
    const alive = window.__gridRows.map((ref) => ref.deref()).filter(Boolean);
    done({ seen: window.__gridRows.length, alive: alive.length, detached: alive.filter((row) => !row.isConnected).length });
  };
  churn();
`;

// Types each needle into the quick filter five times, interleaved, and
// returns for each the times from the keystroke to the next frame; the box
// is emptied between tries. The needles: one no row holds (every cell is
// read), one a few rows hold, one in every row's third cell.
const QUICK_FILTER_NEEDLES = ['zzz', 'row 9999', 'example'];
const quickFilterTimes = `
  const done = arguments[arguments.length - 1];
  const needles = arguments[0];
  const input = document.querySelector('input[name="quick-filter"]');
  const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
  const type = (text) => {
    setValue.call(input, text);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  };
  const times = {};
  let round = 0;
  const next = () => {
    if (round === needles.length * 5) return done(times);
    const needle = needles[round++ % needles.length];
    const started = performance.now();
    type(needle);
    requestAnimationFrame(() => {
      (times[needle] ??= []).push(performance.now() - started);
      type('');
      setTimeout(next, 500);
    });
  };
  next();
`;

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor((sorted.length * p) / 100))];
const mib = (kib) => (kib / 1024).toFixed(1);

// The same rows with and without integers past 2^53: the second reply takes
// the plain JSON.parse road.
// The third member says whether the serial column keeps its integers past
// 2^53, for the floor's texts.
const VARIANTS = [
  ['integers past 2^53 in one column', 'SELECT * FROM measurements', true],
  ['no integer past 2^53', 'SELECT id, name, email, qty, price, serial - 9007199254740000 AS serial, created, flag, note, code FROM measurements', false],
];

// Frame and script figures of scroll passes, their frames pooled.
function passFigures(passes) {
  const frames = passes.flatMap((pass) => pass.times).sort((a, b) => a - b);
  const scripts = passes.flatMap((pass) => pass.scripts).sort((a, b) => a - b);
  return {
    median: percentile(frames, 50),
    p95: percentile(frames, 95),
    longest: frames[frames.length - 1],
    frames,
    scriptMedian: percentile(scripts, 50),
    scriptP95: percentile(scripts, 95),
    passMedians: passes.map((pass) => percentile([...pass.times].sort((a, b) => a - b), 50).toFixed(1)).join(', '),
  };
}

// The floor and the grid scroll to the end in turn, floor first, so that
// both sides see the same load of a shared machine.
async function floorAndGridInTurn(driver, wideSerial, drawnRows) {
  await driver.executeScript(installFloor, wideSerial, drawnRows);
  const floor = [];
  const grid = [];
  for (let turn = 0; turn < turns; turn++) {
    for (const [side, passes] of [[true, floor], [false, grid]]) {
      await driver.executeScript(showFloor, side);
      await driver.sleep(500);
      passes.push(await driver.executeAsyncScript(scrollToEnd, scrollFrames, side ? FLOOR : GRID));
    }
  }
  await driver.executeScript(showFloor, false);
  return { floor: passFigures(floor), grid: passFigures(grid) };
}

function printFloorAndGrid({ floor, grid }, drawnRows) {
  const line = (name, side) =>
    `    ${name}: frame median ${side.median.toFixed(1)} ms, p95 ${side.p95.toFixed(1)} ms, longest ${side.longest.toFixed(1)} ms ` +
    `(pass medians ${side.passMedians}); script per scroll event median ${side.scriptMedian.toFixed(1)} ms, p95 ${side.scriptP95.toFixed(1)} ms`;
  console.log(`  the floor beside the grid, ${turns} turns each, floor first, ${drawnRows} rows drawn by each:`);
  console.log(line('floor', floor));
  console.log(line('grid ', grid));
  const overTwice = grid.frames.filter((t) => t > 2 * floor.median).length;
  console.log(`    grid / floor: median ${(grid.median / floor.median).toFixed(2)}x (aim <= 1.25x), p95 ${(grid.p95 / floor.p95).toFixed(2)}x, ` +
    `longest grid frame ${(grid.longest / floor.median).toFixed(2)}x the floor's median (aim <= 2x), ` +
    `grid frames over 2x the floor's median: ${overTwice} of ${grid.frames.length}; grid script median ${grid.scriptMedian.toFixed(1)} ms (aim <= 5 ms)`);
}

async function oneRun(file, label, query, wideSerial) {
  const home = makeHome();
  saveSqliteConnection(home, { id: connectionId, file });
  const { driver, stop } = await launch({ home });
  try {
    // A scroll to the end on a loaded machine outlasts WebDriver's 30 s.
    await driver.manage().setTimeouts({ script: 600000 });
    await openQueryTab(driver, connectionId);
    await driver.sleep(1500);
    const idleFrames = await driver.executeAsyncScript(idleFrameTimes);
    const webProcess = webProcessOf(home);
    const before = residentKiB(webProcess);
    await driver.executeScript(installProbe(query));
    await driver.actions().sendKeys(Key.F5).perform();
    await driver.wait(() => driver.executeScript('return window.__gridBench.firstRowsAt !== null'), 300000, 'the first grid rows');
    const shown = await driver.executeScript('const p = window.__gridBench; return { firstRowsMs: p.firstRowsAt - p.replyAt, replyChars: p.replyChars }');
    await driver.sleep(1000);
    const afterShown = residentKiB(webProcess);
    const filterTimes = await driver.executeAsyncScript(quickFilterTimes, QUICK_FILTER_NEEDLES);
    await driver.sleep(1000);
    const scroll = await driver.executeAsyncScript(scrollToEnd, scrollFrames, GRID);
    await driver.sleep(1000);
    const afterScroll = residentKiB(webProcess);
    await driver.sleep(5000);
    const settled = residentKiB(webProcess);
    // A second pass from the top: growth that repeats is held, growth that
    // does not is the engine's high-water mark.
    await driver.executeScript(`document.querySelector('${GRID}').scrollTop = 0`);
    await driver.sleep(500);
    await driver.executeScript(watchRows);
    await driver.executeAsyncScript(scrollToEnd, scrollFrames, GRID);
    await driver.sleep(1000);
    const secondPass = residentKiB(webProcess);
    const held = await driver.executeAsyncScript(heldRowsAfterCollection);
    const afterCollection = residentKiB(webProcess);
    const parseMs = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      window.__ostrelBridge.call(window.__gridBench.request).then((text) => {
        const started = performance.now();
        JSON.parse(text);
        done(performance.now() - started);
      });`);
    const inTurn = await floorAndGridInTurn(driver, wideSerial, scroll.drawnRows);

    const sorted = [...scroll.times].sort((a, b) => a - b);
    const replyKiB = shown.replyChars / 1024;
    const over = (limit) => sorted.filter((t) => t > limit).length;
    console.log(`${label}: reply ${mib(replyKiB)} MiB of JSON text`);
    console.log(`  reply to first rows drawn: ${shown.firstRowsMs.toFixed(1)} ms (aim < 150 ms, ratio ${(shown.firstRowsMs / 150).toFixed(2)})`);
    const filterMedians = QUICK_FILTER_NEEDLES.map((needle) => {
      const sorted = [...filterTimes[needle]].sort((a, b) => a - b);
      return `"${needle}" ${percentile(sorted, 50).toFixed(0)} ms (${sorted.map((t) => t.toFixed(0)).join(', ')})`;
    });
    console.log(`  quick filter, keystroke to next frame, median of 5: ${filterMedians.join('; ')}`);
    console.log(`  scroll to the end: ${sorted.length} frames, last row drawn #${scroll.lastRow}; idle frame interval ${idleFrames.toFixed(1)} ms`);
    console.log(`    median ${percentile(sorted, 50).toFixed(1)} ms (aim < 17 ms), p95 ${percentile(sorted, 95).toFixed(1)} ms, ` +
      `longest ${sorted[sorted.length - 1].toFixed(1)} ms (aim <= 32 ms), frames over 32 ms: ${over(32)}, over 17 ms: ${over(17)}`);
    console.log(`    the page's script per scroll event: median ${percentile(scroll.scripts, 50).toFixed(1)} ms, ` +
      `p95 ${percentile(scroll.scripts, 95).toFixed(1)} ms`);
    const growth = (kib) => `${mib(kib)} MiB (+${mib(kib - before)} MiB, ${((kib - before) / replyKiB).toFixed(2)}x the reply)`;
    console.log(`  web process memory (aim: growth < 3x the reply): before ${mib(before)} MiB`);
    console.log(`    rows shown ${growth(afterShown)}; after the scroll ${growth(afterScroll)}; 5 s later ${growth(settled)}; ` +
      `after a second pass ${growth(secondPass)}`);
    console.log(`    rows the second pass drew: ${held.seen}; after forced collections ${held.alive} still alive, ` +
      `${held.detached} of them out of the page; memory then ${growth(afterCollection)} (the churn's own high-water mark)`);
    console.log(`  for comparison, JSON.parse alone of the same reply text in this web view: ${parseMs.toFixed(1)} ms`);
    printFloorAndGrid(inTurn, scroll.drawnRows);
    return { replyKiB, drawnRows: scroll.drawnRows };
  } finally {
    await stop();
    rmSync(home, { recursive: true, force: true });
  }
}

// Memory after one scroll to the end, in a program of its own for each side:
// the same reply lands and its rows show, then the grid, or the floor in the
// grid's place, scrolls to its end, and nothing else runs (the run above
// also filters before its scroll). The floor's growth is the least the
// page's memory grows by with that reply and that scroll.
async function scrollMemoryRun(file, query, wideSerial, drawnRows, side) {
  const home = makeHome();
  saveSqliteConnection(home, { id: connectionId, file });
  const { driver, stop } = await launch({ home });
  try {
    await driver.manage().setTimeouts({ script: 600000 });
    await openQueryTab(driver, connectionId);
    await driver.sleep(1500);
    const webProcess = webProcessOf(home);
    const before = residentKiB(webProcess);
    await driver.executeScript(installProbe(query));
    await driver.actions().sendKeys(Key.F5).perform();
    await driver.wait(() => driver.executeScript('return window.__gridBench.firstRowsAt !== null'), 300000, 'the first grid rows');
    await driver.sleep(1000);
    const afterShown = residentKiB(webProcess);
    if (side === 'floor') {
      await driver.executeScript(installFloor, wideSerial, drawnRows);
      await driver.executeScript(showFloor, true);
      await driver.sleep(500);
    }
    await driver.executeAsyncScript(scrollToEnd, scrollFrames, side === 'floor' ? FLOOR : GRID);
    await driver.sleep(1000);
    const afterScroll = residentKiB(webProcess);
    await driver.sleep(5000);
    const settled = residentKiB(webProcess);
    return { before, afterShown, afterScroll, settled };
  } finally {
    await stop();
    rmSync(home, { recursive: true, force: true });
  }
}

function printMemoryBesideFloor(replyKiB, grid, floor) {
  const side = (name, m) => {
    const grown = (kib) => `+${mib(kib - m.before)} MiB (${((kib - m.before) / replyKiB).toFixed(2)}x the reply)`;
    return `    ${name}: rows shown ${grown(m.afterShown)}; after one scroll to the end ${grown(m.afterScroll)}, ` +
      `of it the scroll's own +${mib(m.afterScroll - m.afterShown)} MiB; 5 s later ${grown(m.settled)}`;
  };
  console.log('  web process memory beside the floor (each in a program of its own, growth from before the run):');
  console.log(side('floor', floor));
  console.log(side('grid ', grid));
  const ratio = (g, f) => (f > 0 ? `${(g / f).toFixed(2)}x` : 'n/a (the floor did not grow)');
  console.log(`    grid / floor after the scroll: ${ratio(grid.afterScroll - grid.before, floor.afterScroll - floor.before)} (aim <= 2x); ` +
    `the scroll's own growth ${ratio(grid.afterScroll - grid.afterShown, floor.afterScroll - floor.afterShown)}`);
}

async function main() {
  const work = join(tmpdir(), `ostrel-grid-bench-${process.pid}`);
  mkdirSync(work, { recursive: true });
  const file = join(work, 'bench.db');
  try {
    buildMeasurements(file, rows);
    console.log(`grid bench: ${rows} rows x 10 columns, ${scrollFrames} scroll steps`);
    for (const [label, query, wideSerial] of VARIANTS) {
      const { replyKiB, drawnRows } = await oneRun(file, label, query, wideSerial);
      const floor = await scrollMemoryRun(file, query, wideSerial, drawnRows, 'floor');
      const grid = await scrollMemoryRun(file, query, wideSerial, drawnRows, 'grid');
      printMemoryBesideFloor(replyKiB, grid, floor);
    }
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

await main();
