// Request-path benchmark through crm-test-host, side by side with floors
// measured in the same run:
// - `snapshot` of 100,000 rows (5,000 companies, 40,000 contacts, 40,000
//   leads, 15,000 events) against the sqlite3 shell answering the same
//   document with one json_object/json_group_array query; the host's peak
//   memory during a snapshot above the idle host, and its resident memory
//   after repeated snapshots;
// - `import_csv` of 10,000 contacts against a bare insert of the rows that
//   the import leaves (the contacts and their change-log rows), made by the
//   sqlite3 shell in one transaction and timed by the shell itself (so that
//   neither starting the shell nor parsing a long statement is counted); and
//   the same request refused when its arguments are read (the cost of
//   carrying the request alone);
// - a new lead's `change` save on a workspace of 100,000 contacts and 25,000
//   companies against the sum of the same save on an empty workspace and
//   SQLite's own scan of the key columns that the duplicate rules read
//   (contacts' e-mail and phone, companies' name, compared under NOCASE) on
//   the large file through a fresh connection (a new sqlite3 shell, timed by
//   itself), the three in turn;
// - the first such save after the host starts, against the same sum taken
//   right after it, over as many starts of the host.
//
//   CRM_TEST_HOST=build/crm-test-host node web/bench/host-requests.mjs [runs]
// Needs the sqlite3 shell.
import { execFileSync, spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import http from 'node:http';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { performance } from 'node:perf_hooks';

const runs = Number(process.argv[2] ?? 5);
const hostProgram = process.env.CRM_TEST_HOST;
if (!hostProgram) throw new Error('Set CRM_TEST_HOST to the crm-test-host executable.');

async function startHost(dataDir = mkdtempSync(join(tmpdir(), 'velmar-bench-'))) {
  const token = 'bench-token';
  const child = spawn(hostProgram, ['--data-dir', dataDir, '--token', token, '--machine-id', 'bench'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const first = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once('line', resolve);
    exited.then((code) => reject(new Error(`crm-test-host exited with ${code}`)));
  });
  const origin = first.replace('listening ', '');
  // A new connection per request: an idle kept-alive one may be closed by
  // the host while the floor runs.
  const post = (path, body) =>
    new Promise((resolve, reject) => {
      const request = http.request(origin + path, {
        method: 'POST',
        agent: false,
        headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
      });
      request.on('response', (response) => {
        const chunks = [];
        response.on('data', (chunk) => chunks.push(chunk));
        response.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
        response.on('error', reject);
      });
      request.on('error', reject);
      request.end(typeof body === 'string' || Buffer.isBuffer(body) ? body : JSON.stringify(body));
    });
  return {
    dataDir,
    post,
    invoke: (cmd, args = {}) => post('/invoke', { cmd, args }),
    signIn: (workspace) =>
      post('/test/account', { workspace, user: 'u-1', profile_token: 't', name: 'Sam', email: 's@x.y', role: 'administrator' }),
    workspaceFile: (workspace) =>
      join(dataDir, 'workspaces', createHash('sha256').update(workspace).digest('hex'), 'velmarcrm.db'),
    memory() {
      const status = readFileSync(`/proc/${child.pid}/status`, 'utf8');
      const kib = (key) => Number(status.match(new RegExp(`${key}:\\s+(\\d+)`))[1]);
      return { rss: kib('VmRSS') * 1024, peak: kib('VmHWM') * 1024 };
    },
    resetPeak: () => writeFileSync(`/proc/${child.pid}/clear_refs`, '5'),
    // Ends the host; its data stay when `keep` is true.
    async stop(keep = false) {
      child.kill();
      await exited;
      if (!keep) rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

const sqlite = (file, sql) => execFileSync('sqlite3', [file], { input: sql, maxBuffer: 1 << 30 });

async function time(work) {
  const start = performance.now();
  const result = await work();
  return { ms: performance.now() - start, result };
}

function summary(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return { min: sorted[0], median: sorted[Math.floor(sorted.length / 2)] };
}
const fmt = (s) => `min ${s.min.toFixed(2)}, median ${s.median.toFixed(2)}`;
const mib = (bytes) => `${(bytes / 1048576).toFixed(1)} MiB`;

// Companies and contacts as an earlier life of the workspace left them.
const customers = (companies, contacts) => `
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${companies})
INSERT INTO companies(name, email, phone, owner, notes, tags)
  SELECT 'Company ' || i, 'info@company' || i || '.example', printf('+1 555 %07d', i), 'Sam', '', '' FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${contacts})
INSERT INTO contacts(company, name, email, phone, owner, notes, tags)
  SELECT CASE WHEN i % 4 = 0 THEN NULL ELSE i % ${companies} + 1 END, 'Person ' || i, 'person' || i || '@example.com',
         printf('+44 20 %04d %04d', i / 10000, i % 10000), 'Sam', '', '' FROM n;`;

const seed = `
BEGIN;${customers(5000, 40000)}
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40000)
INSERT INTO leads(name, company_name, email, phone, source, status, owner, notes, company, contact)
  SELECT 'Person ' || i, 'Company ' || (i % 5000 + 1), 'person' || i || '@example.com', '', 'Web', 'New', 'Sam', '',
         i % 5000 + 1, i FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 15000)
INSERT INTO events(entity, record, message) SELECT 'lead', i, 'Lead created #' || i FROM n;
COMMIT;`;

// The snapshot's document built by SQLite: same keys and order, rows highest id first.
function jsonQuery(file) {
  const tables = ['activities', 'companies', 'contacts', 'deals', 'events', 'leads', 'quotes', 'ticket_updates', 'tickets'];
  const members = tables.map((table) => {
    const columns = sqlite(file, `SELECT name FROM pragma_table_info('${table}') ORDER BY name;`).toString().trim().split('\n');
    const fields = columns.map((c) => `'${c}',${c === 'items' ? 'json(items)' : c}`).join(',');
    return `'${table}',(SELECT json_group_array(json_object(${fields})) FROM (SELECT * FROM ${table} ORDER BY id DESC))`;
  });
  return `SELECT json_object(${members.join(',')});`;
}

let host = await startHost();
try {
  console.log(`load: ${execFileSync('uptime').toString().trim()}`);

  // ---- snapshot ----
  await host.signIn('ws-snapshot');
  await host.invoke('snapshot'); // creates the workspace database
  const file = host.workspaceFile('ws-snapshot');
  sqlite(file, seed);
  const query = jsonQuery(file);
  const floor = sqlite(file, query).toString().trimEnd();
  await host.invoke('session');
  const idle = host.memory().rss;
  host.resetPeak();
  const first = await host.invoke('snapshot');
  const peak = host.memory().peak;
  if (first !== `{"ok":${floor}}`) throw new Error('the snapshot differs from the SQLite document');
  const bytes = floor.length;
  const hostMs = [];
  const floorMs = [];
  const resident = [];
  for (let i = 0; i < runs; i++) {
    hostMs.push((await time(() => host.invoke('snapshot'))).ms);
    resident.push(host.memory().rss);
    floorMs.push((await time(async () => sqlite(file, query))).ms);
  }
  const ratios = hostMs.map((ms, i) => ms / floorMs[i]);
  console.log(`snapshot: ${bytes} bytes of JSON, ${runs} runs`);
  console.log(`  host ms ${fmt(summary(hostMs))}; sqlite3 json query ms ${fmt(summary(floorMs))}; ratio ${fmt(summary(ratios))}`);
  console.log(`  idle host ${mib(idle)}; peak during the first snapshot ${mib(peak)}: ${((peak - idle) / bytes).toFixed(2)}x the JSON above idle`);
  console.log(`  resident after each snapshot: ${resident.map(mib).join(', ')}`);

  // ---- import_csv ----
  const records = [];
  for (let i = 0; i < 10000; i++)
    records.push({ name: `Person ${i}`, owner: 'Sam', email: `person${i}@example.com`, phone: `+1 (555) ${String(i).padStart(7, '0')}`,
                   company_name: '', address: '', job_title: '', preferred_contact: '', notes: '', tags: '' });
  // Encoded once: the client's own work stays out of the timings.
  const body = Buffer.from(JSON.stringify({ cmd: 'import_csv', args: { kind: 'contact', records } }));
  const refused = Buffer.from(JSON.stringify({ cmd: 'import_csv', args: { kind: 7, records } }));
  // The same rows, generated by the statement itself, with one change-log row
  // per contact; `.timer` reports the time of the whole transaction.
  const bare =
    ".timer on\nBEGIN; WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 9999) " +
    'INSERT INTO contacts(name, owner, email, phone, address, job_title, preferred_contact, notes, tags) ' +
    "SELECT 'Person ' || i, 'Sam', 'person' || i || '@example.com', printf('+1 (555) %07d', i), '', '', '', '', '' FROM n; " +
    "INSERT INTO events(entity, record, message) SELECT 'contact', id, 'Customer details saved' FROM contacts ORDER BY id; COMMIT;\n";
  const timed = (output) =>
    [...output.toString().matchAll(/Run Time: real ([0-9.]+)/g)].reduce((sum, m) => sum + Number(m[1]) * 1000, 0);
  const rows = (file) =>
    sqlite(file, 'SELECT id, company, name, email, phone, owner, notes, tags, address, job_title, preferred_contact FROM contacts ORDER BY id; ' +
                 'SELECT id, entity, record, message FROM events ORDER BY id;').toString();
  const importMs = [];
  const refusedMs = [];
  const bareMs = [];
  for (let i = 0; i < runs; i++) {
    await host.signIn(`ws-import-${i}`);
    await host.invoke('snapshot');
    const done = await time(() => host.post('/invoke', body));
    if (done.result !== '{"ok":10000}') throw new Error(`import_csv answered ${done.result.slice(0, 200)}`);
    importMs.push(done.ms);
    refusedMs.push((await time(() => host.post('/invoke', refused))).ms);
    await host.signIn(`ws-bare-${i}`);
    await host.invoke('snapshot');
    const target = host.workspaceFile(`ws-bare-${i}`);
    bareMs.push(timed(sqlite(target, bare)));
    if (i === 0 && rows(target) !== rows(host.workspaceFile('ws-import-0')))
      throw new Error('the bare insert left other rows than the import');
  }
  const importRatios = importMs.map((ms, i) => ms / bareMs[i]);
  const overhead = refusedMs.map((ms, i) => ms / importMs[i]);
  console.log(`import_csv of 10,000 contacts (${body.length} bytes of request), ${runs} runs`);
  console.log(`  host ms ${fmt(summary(importMs))}; bare insert (sqlite3, timed by itself) ms ${fmt(summary(bareMs))}; ratio ${fmt(summary(importRatios))}`);
  console.log(`  the same request refused at its arguments ms ${fmt(summary(refusedMs))}: ${fmt(summary(overhead))} of the import`);

  // ---- a new lead's save at 100,000 contacts ----
  for (const ws of ['ws-lead-empty', 'ws-lead-scale']) {
    await host.signIn(ws);
    await host.invoke('snapshot');
  }
  const scaleFile = host.workspaceFile('ws-lead-scale');
  sqlite(scaleFile, `BEGIN;${customers(25000, 100000)}\nCOMMIT;`);
  const leadInput = (n) => ({ name: `New ${n}`, owner: 'Sam', status: 'New', email: `new${n}@example.org`,
                              phone: `+61 (4) ${String(n).padStart(8, '0')}`, company_name: `New Co ${n}` });
  const saveLead = async (ws, n) => {
    await host.signIn(ws);
    const done = await time(() => host.invoke('change', { action: 'lead', input: leadInput(n) }));
    if (!/^\{"ok":\d+\}$/.test(done.result)) throw new Error(`the lead save answered ${done.result.slice(0, 200)}`);
    return done.ms;
  };
  // The key columns of the duplicate rules, compared with lead n's values by
  // SQLite itself (the phone digits, which it cannot compare alone, left out).
  const keyScan = (n) => {
    const { email, phone, company_name } = leadInput(n);
    return timed(sqlite(scaleFile, '.timer on\n' +
      `SELECT (SELECT count(*) FROM contacts WHERE email = '${email}' COLLATE NOCASE OR phone = '${phone}' COLLATE NOCASE), ` +
      `(SELECT count(*) FROM companies WHERE name = '${company_name}' COLLATE NOCASE);\n`));
  };
  const scaleMs = [];
  const emptyMs = [];
  const scanMs = [];
  const turns = Math.max(21, runs);
  let n = 0;
  for (let i = 0; i < turns; i++) {
    n++;
    // The order turns round, so that none of the three always follows another.
    for (let step = 0; step < 3; step++) {
      switch ((step + i) % 3) {
        case 0: scaleMs.push(await saveLead('ws-lead-scale', n)); break;
        case 1: emptyMs.push(await saveLead('ws-lead-empty', n)); break;
        default: scanMs.push(keyScan(n));
      }
    }
  }
  const leadFloorMs = emptyMs.map((ms, i) => ms + scanMs[i]);
  const leadRatios = scaleMs.map((ms, i) => ms / leadFloorMs[i]);
  console.log(`a new lead's save at 100,000 contacts and 25,000 companies, ${turns} turns`);
  console.log(`  at scale ms ${fmt(summary(scaleMs))}; empty workspace ms ${fmt(summary(emptyMs))}; ` +
              `key scan (sqlite3, fresh connection, timed by itself) ms ${fmt(summary(scanMs))}`);
  console.log(`  empty + scan ms ${fmt(summary(leadFloorMs))}; ratio ${fmt(summary(leadRatios))}; ` +
              `ratio of the medians ${(summary(scaleMs).median / summary(leadFloorMs).median).toFixed(2)}`);

  // ---- the first save after a start ----
  const firstMs = [];
  const firstFloorMs = [];
  const starts = Math.max(7, runs);
  for (let i = 0; i < starts; i++) {
    await host.stop(true);
    host = await startHost(host.dataDir);
    n++;
    firstMs.push(await saveLead('ws-lead-scale', n));
    firstFloorMs.push((await saveLead('ws-lead-empty', n)) + keyScan(n));
  }
  const firstRatios = firstMs.map((ms, i) => ms / firstFloorMs[i]);
  console.log(`the first save at scale after the host starts, ${starts} starts`);
  console.log(`  first save ms ${fmt(summary(firstMs))}; empty + scan right after ms ${fmt(summary(firstFloorMs))}; ` +
              `ratio ${fmt(summary(firstRatios))}`);
} finally {
  await host.stop();
}
