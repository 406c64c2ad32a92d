// Lists benchmark in the window's own engine: the window's test build
// (velmar-crm-smoke) on workspaces of 200, 5,000 and 20,000 leads and as many
// contacts, driven by a script that the build runs in the page from its
// start (VELMAR_WINDOW_BENCH_SCRIPT). The window runs as the program does,
// with WebKit's compositing on. One window per run; each run measures:
//   - start: launching the program to the Leads list painted;
//   - click to the Contacts list painted, then click to the Leads list painted;
//   - typing "lead 199" into the Leads search, a key every 200 ms: key to the
//     character painted (echo) and key to its filtered list painted, and the
//     keys whose list never painted before the next key; clearing the search
//     to the whole list painted;
//   - the periodic refresh (its timer fired by the script), six times with
//     nothing changed and once after one lead changed: the longest frame of
//     the page after each (a frozen window), beside the longest frame of 3 s
//     with nothing happening (the floor); and for each, measured by the
//     window, its main loop's longest pass (the window's stall) beside the
//     snapshot's build alone, which runs on that loop;
//   - a save as the editors make it (`change`, then the refresh) of the lead
//     in the list's first row, to that row painted with its new value;
//   - the snapshot's reply alone through the window's bridge, not parsed: as
//     the text of a script message's reply and as the whole bytes read at
//     the app path (what a refresh carries when its reader holds none of the
//     reply's chunks), beside the reply of `session` (a few hundred bytes);
//   - decoding and parsing the snapshot's bytes alone, which a refresh that
//     brings a change cannot avoid;
//   - the web process's peak resident memory up to the end of the save.
// The targets compare the figures at 20,000 with those at 200, and the
// refresh with the parse and the transport alone, in the same run of the
// benchmark. Prints min, median and max of each, and the load.
//
//   xvfb-run -a -s "-screen 0 1600x1000x24" env CRM_TEST_HOST=build/crm-test-host \
//     node web/bench/webkit-lists.mjs [runs per size] [sizes, comma-separated]
// VELMAR_WINDOW names the window build (default build/velmar-crm-smoke).
// With VELMAR_BENCH_SCREENSHOTS=DIR, each counted run saves the window as it
// shows the saved row (DIR/lists-SIZE-runN.png).
// Needs the sqlite3 shell to seed the workspaces.
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { adminAccount } from '../e2e/harness.mjs';

const runs = Number(process.argv[2] ?? 3);
// Refreshes with nothing changed in each run: the worst of them counts.
const SAME_REFRESHES = 6;
const sizes = (process.argv[3] ?? '200,5000,20000').split(',').map(Number);
const hostProgram = resolve(process.env.CRM_TEST_HOST);
const windowProgram = resolve(process.env.VELMAR_WINDOW ?? 'build/velmar-crm-smoke');
const screenshots = process.env.VELMAR_BENCH_SCREENSHOTS ? resolve(process.env.VELMAR_BENCH_SCREENSHOTS) : null;
if (!process.env.DISPLAY) throw new Error('run it under xvfb-run (no DISPLAY)');

const seed = (count) => `
PRAGMA foreign_keys=ON;
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${count})
INSERT INTO contacts(name, email, phone, owner, notes, tags)
  SELECT 'Contact ' || i, 'contact' || i || '@example.com', '+1 555 01' || i, 'Ann Admin', 'Met at the fair', 'fair' FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${count})
INSERT INTO leads(name, company_name, email, phone, source, status, owner, notes)
  SELECT 'Lead ' || i, 'Company ' || (i % 700), 'lead' || i || '@example.com', '+1 555 02' || i, 'Website',
         CASE i % 4 WHEN 0 THEN 'New' WHEN 1 THEN 'Contacted' WHEN 2 THEN 'Qualified' ELSE 'Disqualified' END,
         'Ann Admin', 'Asked for a quotation' FROM n;
COMMIT;`;

// A data folder as the window finds it under XDG_DATA_HOME, signed in with
// the administrator, its workspace seeded. The test host is given no machine
// id, so that it reads the same one as the window.
async function prepare(count) {
  const root = mkdtempSync(join(tmpdir(), 'velmar-webkit-bench-'));
  const dataDir = join(root, 'com.velmar.crm.sales');
  const token = 'bench-token';
  const host = spawn(hostProgram, ['--data-dir', dataDir, '--token', token], { stdio: ['ignore', 'pipe', 'inherit'] });
  const origin = (await new Promise((done) => createInterface({ input: host.stdout }).once('line', done))).replace('listening ', '');
  const post = async (path, body) =>
    (await fetch(origin + path, { method: 'POST', headers: { Authorization: `Bearer ${token}` }, body: JSON.stringify(body) })).json();
  await post('/test/account', adminAccount);
  const device = (await post('/invoke', { cmd: 'session', args: {} })).ok.device;
  await post('/invoke', { cmd: 'snapshot', args: {} });
  const { createHash } = await import('node:crypto');
  const file = join(dataDir, 'workspaces', createHash('sha256').update(adminAccount.workspace).digest('hex'), 'velmarcrm.db');
  execFileSync('sqlite3', [file], { input: seed(count) });
  host.kill();
  await new Promise((done) => host.once('exit', done));
  return { root, count, flag: `velmar.crm.sales.guide.${device}.${adminAccount.workspace}` };
}

// The script the page runs from its start. It fires the periodic refresh
// itself, and posts what it measured to the handler "velmarBench".
function pageScript({ launchedAt, flag, count, screenshot }) {
  const main = async () => {
    localStorage.setItem(FLAG, 'done');
    const ticks = [];
    const realSetInterval = window.setInterval.bind(window);
    window.setInterval = (callback, delay, ...rest) => {
      if (delay !== 60000) return realSetInterval(callback, delay, ...rest);
      ticks.push(callback);
      return 1e9 + ticks.length;
    };
    const frame = () => new Promise((done) => requestAnimationFrame(done));
    // After the next frame has been painted.
    const painted = () => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
    const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
    const until = async (test, limit = 300000) => {
      const start = performance.now();
      while (!test()) {
        if (performance.now() - start > limit) throw new Error(`timed out: ${test}`);
        await frame();
      }
    };
    const call = async (cmd, args = {}) => window.webkit.messageHandlers.velmar.postMessage({ cmd, args });
    const heading = (text) => document.querySelector('h1')?.textContent === text;
    // The number of rows the list shows, or -1 while it shows none yet.
    const shown = () => {
      const table = document.querySelector('.record-list .data-table');
      if (!table) return -1;
      if (document.querySelector('.record-list .empty-state')) return 0;
      const count = table.getAttribute('aria-rowcount');
      return count ? Number(count) - 1 : table.querySelectorAll('tbody tr').length;
    };
    const listOf = (page) => () => heading(page) && shown() > 0;
    const timed = async (action, test) => {
      const start = performance.now();
      action();
      await until(test);
      await painted();
      return performance.now() - start;
    };
    const nav = (page) => () => document.querySelector(`.nav-item[data-guide-page="${page}"]`).click();
    // The longest frame while `action` and the following `settle` ms run.
    const longestFrame = async (action, settle) => {
      let last = performance.now();
      let longest = 0;
      let running = true;
      const loop = () => {
        const now = performance.now();
        longest = Math.max(longest, now - last);
        last = now;
        if (running) requestAnimationFrame(loop);
      };
      requestAnimationFrame(loop);
      await frame();
      await frame();
      longest = 0;
      await action();
      await sleep(settle);
      running = false;
      return longest;
    };

    const result = {};
    await until(() => heading('Sales overview'));
    nav('Leads')();
    await until(listOf('Leads'));
    await painted();
    result.start = Date.now() - LAUNCHED_AT;
    await sleep(500);
    result.contacts = await timed(nav('Contacts'), listOf('Contacts'));
    await sleep(500);
    result.leads = await timed(nav('Leads'), listOf('Leads'));
    await sleep(500);

    // Typing, a key every 200 ms from a fixed schedule: a key whose time has
    // come while the page was busy counts from its time.
    const typed = TYPED;
    const input = document.querySelector('.search-box input');
    const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
    result.echo = [];
    result.filtered = [];
    result.unpainted = 0;
    const start = performance.now() + 50;
    for (let key = 1; key <= typed.length; key++) {
      const text = typed.slice(0, key);
      const due = start + (key - 1) * 200;
      const next = due + 200;
      const wanted = WANTED[key - 1];
      await sleep(Math.max(0, due - performance.now()));
      input.focus();
      setValue.call(input, text);
      input.dispatchEvent(new InputEvent('input', { bubbles: true, data: text.at(-1), inputType: 'insertText' }));
      await painted();
      result.echo.push(performance.now() - due);
      let listed = null;
      while (performance.now() < next) {
        if (shown() === wanted) {
          await painted();
          listed = performance.now() - due;
          break;
        }
        await frame();
      }
      if (listed === null) result.unpainted++;
      else result.filtered.push(listed);
    }
    await sleep(500);
    const all = COUNT;
    result.cleared = await timed(() => document.querySelector('.search-box button').click(), () => shown() === all);
    await sleep(500);

    // The periodic refresh, several times with nothing changed (the worst
    // counts), then once after one lead changed.
    const refresh = () => ticks.forEach((tick) => tick());
    // The window measures its main loop from "stall begin" to "stall end
    // NAME" (the longest pass, and the snapshot's build alone), once the
    // measure in the page has ended.
    const bench = (text) => window.webkit.messageHandlers.velmarBench.postMessage(text);
    const stalled = async (name, measure) => {
      bench('stall begin');
      const value = await measure();
      bench(`stall end ${name}`);
      return value;
    };
    result.idleFrame = await stalled('idle', () => longestFrame(async () => {}, 3000));
    result.refreshSame = [];
    for (let time = 0; time < SAME_REFRESHES; time++) result.refreshSame.push(await stalled('same', () => longestFrame(refresh, 1500)));
    const change = async (input) => {
      const reply = JSON.parse(await call('change', { action: 'lead', input }));
      if (!('ok' in reply)) throw new Error(`change: ${JSON.stringify(reply)}`);
    };
    await change(CHANGED);
    await sleep(300);
    result.refreshChanged = await stalled('changed', () => longestFrame(refresh, 3000));
    await sleep(300);
    // A save as the editors make it (the change, then the refresh) of the
    // lead in the list's first row, to that row painted with its new value.
    const savedRow = () => {
      const row = [...document.querySelectorAll('.record-list .data-table tbody tr')].find((tr) => tr.cells[0]?.textContent === SAVED.name);
      return row?.cells[3]?.textContent === SAVED.source;
    };
    if (savedRow()) throw new Error('the saved value is already shown');
    result.saveToRow = await stalled('save', () =>
      longestFrame(async () => {
        const begin = performance.now();
        await change(SAVED);
        refresh();
        await until(savedRow, 20000);
        await painted();
        result.saveToRowPainted = performance.now() - begin;
      }, 300),
    );
    if (SCREENSHOT) window.webkit.messageHandlers.velmarBench.postMessage(`screenshot ${SCREENSHOT}`);
    await sleep(300);
    // The peak memory of the page's own work, before the probes below hold
    // copies of the snapshot of their own.
    window.webkit.messageHandlers.velmarBench.postMessage('checkpoint lists');

    // The snapshot's reply alone, and the frame it freezes.
    let reply = '';
    result.replyFrame = await longestFrame(async () => {
      const begin = performance.now();
      reply = await call('snapshot');
      result.reply = performance.now() - begin;
    }, 500);
    result.snapshotBytes = new TextEncoder().encode(reply).length;
    await sleep(300);
    // Decoding and parsing the snapshot's bytes: what a refresh that brings a
    // change cannot do without.
    const encoded = new TextEncoder().encode(reply);
    result.parseFrame = await longestFrame(async () => {
      const begin = performance.now();
      JSON.parse(new TextDecoder().decode(encoded));
      result.parse = performance.now() - begin;
    }, 300);
    await sleep(300);
    // The same reply read whole as bytes at the app path, as a refresh reads
    // it when its reader holds none of its chunks.
    result.fetchFrame = await longestFrame(async () => {
      const begin = performance.now();
      const response = await fetch('/bridge/snapshot', { method: 'POST', headers: { 'Velmar-Bridge': '1' } });
      const bytes = await response.arrayBuffer();
      result.fetchReply = performance.now() - begin;
      // Every chunk carried (its tag, its length, its bytes): the reply's bytes and 20 per chunk.
      const view = new DataView(bytes);
      let carried = 0;
      for (let at = 0; at + 20 <= bytes.byteLength; at += 20 + view.getUint32(at + 16, true)) carried += view.getUint32(at + 16, true);
      if (carried !== result.snapshotBytes) throw new Error(`read ${carried} bytes of the reply at the app path`);
    }, 500);
    const begin = performance.now();
    await call('session');
    result.sessionReply = performance.now() - begin;
    return result;
  };
  // The seeded leads (seed above): the number that match each typed prefix,
  // and the input that changes one lead's status.
  const typed = 'lead 199';
  const leads = Array.from({ length: count }, (_, index) => {
    const i = index + 1;
    return [`Lead ${i}`, `Company ${i % 700}`, `lead${i}@example.com`, 'Website', 'Ann Admin', ['New', 'Contacted', 'Qualified', 'Disqualified'][i % 4]];
  });
  const wanted = Array.from(typed, (_, key) => leads.filter((fields) => fields.some((field) => field.toLowerCase().includes(typed.slice(0, key + 1)))).length);
  const i = Math.ceil(count / 2);
  const changed = {
    id: i, name: `Lead ${i}`, owner: 'Ann Admin', company_name: `Company ${i % 700}`, email: `lead${i}@example.com`, phone: `+1 555 02${i}`,
    source: 'Website', notes: `Asked for a quotation; called at ${launchedAt}`, status: ['New', 'Contacted', 'Qualified', 'Disqualified'][i % 4],
    company: null, contact: null, link_existing_contact: false, follow_up: '',
  };
  const top = count;
  const saved = {
    ...changed, id: top, name: `Lead ${top}`, company_name: `Company ${top % 700}`, email: `lead${top}@example.com`, phone: `+1 555 02${top}`,
    status: ['New', 'Contacted', 'Qualified', 'Disqualified'][top % 4], notes: 'Asked for a quotation', source: `Website ${(launchedAt % 900) + 100}`,
  };
  return `(() => {
    const LAUNCHED_AT = ${launchedAt};
    const FLAG = ${JSON.stringify(flag)};
    const COUNT = ${count};
    const TYPED = ${JSON.stringify(typed)};
    const WANTED = ${JSON.stringify(wanted)};
    const CHANGED = ${JSON.stringify(changed)};
    const SAVED = ${JSON.stringify(saved)};
    const SAME_REFRESHES = ${SAME_REFRESHES};
    const SCREENSHOT = ${JSON.stringify(screenshot)};
    const report = (value) => window.webkit.messageHandlers.velmarBench.postMessage(JSON.stringify(value));
    document.addEventListener('DOMContentLoaded', () => {});
    (${main.toString()})().then(report, (error) => report({ error: String(error) + ' ' + ((error && error.stack) || '') }));
  })();`;
}

async function runWindow(prepared, scriptFile, run) {
  const launchedAt = Date.now();
  const screenshot = screenshots && run !== null ? join(screenshots, `lists-${prepared.count}-run${run + 1}.png`) : null;
  writeFileSync(scriptFile, pageScript({ launchedAt, flag: prepared.flag, count: prepared.count, screenshot }));
  const child = spawn(windowProgram, [], {
    // Compositing stays as the program has it (on).
    env: { ...process.env, XDG_DATA_HOME: prepared.root, VELMAR_WINDOW_BENCH_SCRIPT: scriptFile },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  let output = '';
  child.stdout.on('data', (chunk) => (output += chunk));
  await new Promise((done) => child.once('exit', done));
  // The window's main loop per measure, in the order measured.
  const stalls = [...output.matchAll(/^stall (\w+): (.*)$/gm)].map(([, name, text]) => ({ name, ...JSON.parse(text) }));
  const bench = /^bench: (.*)$/m.exec(output);
  const memory = /^memory at lists: (.*)$/m.exec(output);
  if (!bench) throw new Error(`the window reported nothing:\n${output}`);
  const result = JSON.parse(bench[1]);
  if (result.error) throw new Error(result.error);
  const web = JSON.parse(memory[1]).filter((process) => process.process.startsWith('WebKitWebProces'));
  result.memoryMiB = Math.max(...web.map((process) => process.peak_kb)) / 1024;
  const named = (name) => stalls.filter((stall) => stall.name === name);
  result.idlePass = named('idle').map((stall) => stall.pass_ms);
  result.stallSame = named('same').map((stall) => stall.pass_ms);
  result.stallChanged = named('changed').map((stall) => stall.pass_ms);
  result.stallSave = named('save').map((stall) => stall.pass_ms);
  result.build = [...named('same'), ...named('changed'), ...named('save')].map((stall) => stall.build_ms);
  // Each refresh's stall beyond the snapshot's build in that same refresh.
  result.stallExcess = [...named('same'), ...named('changed'), ...named('save')].map((stall) => stall.pass_ms - stall.build_ms);
  return result;
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length % 2 ? sorted[(sorted.length - 1) / 2] : (sorted[sorted.length / 2 - 1] + sorted[sorted.length / 2]) / 2;
};
const fmt = (values, digits = 0) =>
  `min ${Math.min(...values).toFixed(digits)} / median ${median(values).toFixed(digits)} / max ${Math.max(...values).toFixed(digits)}`;

const figures = [
  ['start to the Leads list painted, ms', (r) => [r.start]],
  ['click to the Contacts list painted, ms', (r) => [r.contacts]],
  ['click to the Leads list painted, ms', (r) => [r.leads]],
  ['key to echo (every key of every run), ms', (r) => r.echo],
  ['key to the filtered list painted, ms', (r) => r.filtered],
  ['keys whose list never painted, per run', (r) => [r.unpainted]],
  ['clearing the search to the whole list painted, ms', (r) => [r.cleared]],
  ['longest frame, 3 s with nothing happening (floor), ms', (r) => [r.idleFrame]],
  ["window's main loop, longest pass in those 3 s (floor), ms", (r) => r.idlePass],
  ["window's main loop, longest pass per refresh with nothing changed, ms", (r) => r.stallSame],
  ["window's main loop, longest pass per refresh after one lead changed, ms", (r) => r.stallChanged],
  ["window's main loop, longest pass during the save, ms", (r) => r.stallSave],
  ["the snapshot's build alone in the window (every refresh), ms", (r) => r.build],
  ["main-loop stall beyond the snapshot's build (every refresh), ms", (r) => r.stallExcess],
  ['longest frame, refresh with nothing changed (every refresh of every run), ms', (r) => r.refreshSame],
  ['longest frame, refresh after one lead changed, ms', (r) => [r.refreshChanged]],
  ['a save (change, then refresh) to its row painted, ms', (r) => [r.saveToRowPainted]],
  ['longest frame during that save, ms', (r) => [r.saveToRow]],
  ['snapshot reply alone as a script message reply (text), ms', (r) => [r.reply]],
  ['longest frame while that reply arrives, ms', (r) => [r.replyFrame]],
  ['snapshot reply alone read at the app path (bytes), ms', (r) => [r.fetchReply]],
  ['longest frame while those bytes arrive, ms', (r) => [r.fetchFrame]],
  ['session reply through the bridge (floor of the transport), ms', (r) => [r.sessionReply]],
  ['decoding and parsing the snapshot bytes alone, ms', (r) => [r.parse]],
  ['web process peak memory, MiB', (r) => [r.memoryMiB]],
];

const results = new Map();
const scriptFile = join(mkdtempSync(join(tmpdir(), 'velmar-webkit-script-')), 'bench.js');
for (const size of sizes) {
  const prepared = await prepare(size);
  try {
    // A first window run warms the file cache; it is not counted.
    await runWindow(prepared, scriptFile, null);
    const list = [];
    for (let run = 0; run < runs; run++) list.push(await runWindow(prepared, scriptFile, run));
    results.set(size, list);
    console.error(`${size} records: done (load ${loadavg().map((l) => l.toFixed(2)).join(' ')})`);
  } finally {
    rmSync(prepared.root, { recursive: true, force: true });
  }
}

console.log(`WebKitGTK lists: ${runs} runs per size; load average at the end ${loadavg().map((l) => l.toFixed(2)).join(' ')}`);
const base = sizes[0];
for (const [name, pick] of figures) {
  console.log(name);
  for (const size of sizes) {
    const values = results.get(size).flatMap(pick);
    const ratio = median(values) / median(results.get(base).flatMap(pick));
    console.log(`  ${String(size).padStart(6)} records: ${fmt(values)}${size === base ? '' : `; median ${ratio.toFixed(2)}x that at ${base}`}`);
  }
}
// The refresh's own cost beside what it cannot avoid, run by run: parsing
// the snapshot's bytes and carrying them (read at the app path), both
// measured in the same window.
console.log('each run: changed refresh beside the parse alone and the transport alone; save to its row beside 2 x parse + the bytes at the app path');
for (const size of sizes) {
  for (const [index, r] of results.get(size).entries()) {
    const floor = 2 * r.parse + r.fetchReply;
    console.log(
      `  ${String(size).padStart(6)} records, run ${index + 1}: changed refresh longest frame ${r.refreshChanged.toFixed(0)} ms, parse alone ${r.parse.toFixed(0)} ms` +
        ` (excess ${(r.refreshChanged - r.parse).toFixed(0)} ms), longest frame of the bytes alone at the app path ${r.fetchFrame.toFixed(0)} ms` +
        `; save to row ${r.saveToRowPainted.toFixed(0)} ms, floor ${floor.toFixed(0)} ms` +
        `; worst refresh with nothing changed ${Math.max(...r.refreshSame).toFixed(0)} ms` +
        `; main-loop stall per refresh ${fmt([...r.stallSame, ...r.stallChanged, ...r.stallSave])} ms beside the snapshot's build ${fmt(r.build)} ms`,
    );
  }
}
const last = sizes.at(-1);
const at = (size, pick) => median(results.get(size).map(pick));
const snapshotMiB = at(last, (r) => r.snapshotBytes) / 1048576;
const memoryLimit = 1.5 * at(base, (r) => r.memoryMiB) + 2 * snapshotMiB;
console.log(`targets at ${last} records (snapshot ${snapshotMiB.toFixed(1)} MiB), medians of the runs:`);
console.log(`  changed refresh longest frame ${at(last, (r) => r.refreshChanged).toFixed(0)} ms; limit parse + 50 = ${at(last, (r) => r.parse + 50).toFixed(0)} ms`);
console.log(`  save to its row painted ${at(last, (r) => r.saveToRowPainted).toFixed(0)} ms; limit 2 x parse + app path = ${at(last, (r) => 2 * r.parse + r.fetchReply).toFixed(0)} ms`);
const worstStall = Math.max(...results.get(last).flatMap((r) => r.stallSame));
console.log(`  main-loop stall per refresh beyond the snapshot's build: median ${at(last, (r) => median(r.stallExcess)).toFixed(1)} ms, worst ${Math.max(...results.get(last).flatMap((r) => r.stallExcess)).toFixed(1)} ms; limit 5 ms`);
console.log(`  refresh with nothing changed, worst of every run ${Math.max(...results.get(last).flatMap((r) => r.refreshSame)).toFixed(0)} ms; limit the worst main-loop stall of those refreshes ${worstStall.toFixed(0)} + 20 ms`);
console.log(`  web process peak memory ${at(last, (r) => r.memoryMiB).toFixed(0)} MiB; limit 1.5 x that at ${base} + 2 x snapshot = ${memoryLimit.toFixed(0)} MiB`);
rmSync(scriptFile, { force: true });
