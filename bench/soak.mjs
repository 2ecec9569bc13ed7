// The soak: the plug-in in the stand-in host (build/bench/editor_playing) with its editor open, playing
// the drum take in real time while the host automates all four parameters, closes the editor and opens
// it again every minute and resizes its window every five, for an hour (or --minutes). Every 10 s it
// reads from /proc the resident memory, open file descriptors and threads of the host, the web view's
// helper and WebKit's web process, and the CPU time of all three; the samples go to soak.csv, a table
// to the terminal, and a picture of memory and handles over time to soak.png (drawn by
// build/bench/soak_plot, with the render picture's drawing). At the end: each process's memory trend
// after the first five minutes (a straight line fitted to the samples, in MB an hour), whether file
// descriptors and threads came back to the same counts after each close and open, the blocks the audio
// thread was late for (and when), what kept each late block and each that took over half its time, the
// window's sizes as the X server saw them, and whether anything of ours was left running.
// Run: node bench/soak.mjs [--minutes 60] [--out DIR]
//      node bench/soak.mjs --short   (6 minutes: the editor reopened every 20 s, resized every minute)
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn, execFileSync } from 'node:child_process';
import { root } from '../tools/page-server.mjs';
import { readStat, descendants, standaloneLabel, sleep, waitFor, TICK } from './proc.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
    const i = args.indexOf(name);
    return i >= 0 && i + 1 < args.length ? args[i + 1] : fallback;
};
const SHORT = args.includes('--short');
const MINUTES = Number(option('--minutes', SHORT ? 6 : 60));
const REOPEN_S = SHORT ? 20 : 60, RESIZE_S = SHORT ? 60 : 300, SAMPLE_S = 10, SETTLE_MIN = 5;
const buildDir = process.env.ZELVO_BUILD || path.join(root, 'build');
const host = path.join(buildDir, 'bench/editor_playing'), plot = path.join(buildDir, 'bench/soak_plot');
const out = path.resolve(option('--out', path.join(buildDir, 'soak')));
const PROCESSES = ['host with the plug-in', 'web view helper', 'WebKit web process'];

for (const p of [host, plot])
    if (!fs.existsSync(p)) throw new Error(`${p} is not built (cmake --build build --target editor_playing soak_plot)`);
fs.mkdirSync(out, { recursive: true });

function statusOf(pid) {
    try {
        const text = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
        const field = (name) => Number((new RegExp(`^${name}:\\s*(\\d+)`, 'm').exec(text) || [])[1] || 0);
        return { rssMB: field('VmRSS') / 1024, threads: field('Threads'), fds: fs.readdirSync(`/proc/${pid}/fd`).length };
    } catch {
        return null;
    }
}

// the plug-in's window as the X server has it ("900x560"), so a resize is seen from outside the host
function windowSize(env) {
    try {
        const tree = execFileSync('xwininfo', ['-root', '-tree'], { env }).toString();
        return (/"Zelvo Gate Lite": \(\)\s+(\d+x\d+)/.exec(tree) || [])[1] || null;
    } catch {
        return null;
    }
}

// one line of samples: per process (by label) its memory, handles and CPU so far
function sample(involved, t) {
    const row = { t };
    for (const pid of involved()) {
        const label = standaloneLabel(pid);
        if (!PROCESSES.includes(label)) continue;
        const s = statusOf(pid), stat = readStat(pid);
        if (!s || !stat) continue;
        row[label] = { ...s, cpuS: stat.ticks / TICK, pid };
    }
    return row;
}

// the slope of a straight line fitted to (x, y), y per x
function slope(points) {
    const n = points.length;
    if (n < 2) return 0;
    const mx = points.reduce((a, p) => a + p[0], 0) / n, my = points.reduce((a, p) => a + p[1], 0) / n;
    const sxy = points.reduce((a, p) => a + (p[0] - mx) * (p[1] - my), 0);
    const sxx = points.reduce((a, p) => a + (p[0] - mx) ** 2, 0);
    return sxx > 0 ? sxy / sxx : 0;
}

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'zelvo-soak-'));
const display = ':' + (500 + Math.floor(Math.random() * 400));
const xvfb = spawn('Xvfb', [display, '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
const env = { ...process.env, HOME: home, DISPLAY: display };
let proc = null, said = '';
const rows = [];
// stopped early (Ctrl-C, the terminal closed): the host and the screen go with it, and its home
for (const [signal, number] of [['SIGINT', 2], ['SIGTERM', 15], ['SIGHUP', 1]])
    process.on(signal, () => {
        if (proc && proc.exitCode === null) proc.kill('SIGKILL');
        xvfb.kill('SIGTERM');
        fs.rmSync(home, { recursive: true, force: true });
        process.exit(128 + number);
    });
try {
    await sleep(1000);
    proc = spawn(host, ['--automate', '--watch-stolen', '--reopen-every', String(REOPEN_S), '--resize-every', String(RESIZE_S),
                        '--seconds', String(MINUTES * 60 + 120)], { env, stdio: ['ignore', 'pipe', 'inherit'] });
    proc.stdout.on('data', (d) => { said += d; });
    const spawned = Date.now(); // the host counts its reopenings from about here
    const involved = () => [proc.pid, ...descendants(proc.pid)];
    if (!await waitFor(() => involved().some((p) => standaloneLabel(p) === 'WebKit web process'), 30000))
        throw new Error('the editor never showed its web view');
    const start = Date.now();
    console.log(`soak: ${MINUTES} min, the editor reopened every ${REOPEN_S} s and resized every ${RESIZE_S} s; samples every ${SAMPLE_S} s`);
    for (let k = 0; (Date.now() - start) / 60000 < MINUTES; k++) {
        // on the sampling period's half, away from its boundaries
        await sleep(Math.max(0, start + (k + 0.5) * SAMPLE_S * 1000 - Date.now()));
        const row = sample(involved, (Date.now() - start) / 1000);
        // where in the reopening cycle: the second half sees an editor long since opened
        row.inSecondHalf = ((Date.now() - spawned) / 1000) % REOPEN_S >= REOPEN_S / 2;
        row.window = windowSize(env);
        rows.push(row);
        if (k % 6 === 0)
            console.log(`  ${(row.t / 60).toFixed(1).padStart(5)} min  ` + PROCESSES.map((p) => row[p]
                ? `${p} ${row[p].rssMB.toFixed(1)} MB ${row[p].fds} fds ${row[p].threads} threads` : `${p} -`).join(' | '));
    }
    // the host's window closes, as at the end of a session: it ends and says how its audio thread did
    proc.kill('SIGTERM');
    await waitFor(() => proc.exitCode !== null || proc.signalCode !== null, 30000);
} finally {
    if (proc && proc.exitCode === null) proc.kill('SIGTERM');
    await waitFor(() => !proc || proc.exitCode !== null || proc.signalCode !== null, 15000);
    xvfb.kill('SIGTERM');
    fs.rmSync(home, { recursive: true, force: true });
}

// --- what it shows ---
const csv = ['t_s,' + PROCESSES.flatMap((p) => ['rss_mb', 'fds', 'threads', 'cpu_s'].map((f) => `${p.replaceAll(' ', '_')}:${f}`)).join(',')];
for (const r of rows) csv.push([r.t.toFixed(1), ...PROCESSES.flatMap((p) => r[p]
    ? [r[p].rssMB.toFixed(2), r[p].fds, r[p].threads, r[p].cpuS.toFixed(2)] : ['', '', '', ''])].join(','));
fs.writeFileSync(path.join(out, 'soak.csv'), csv.join('\n') + '\n');

const settled = rows.filter((r) => r.t >= SETTLE_MIN * 60);
const spanH = rows.length ? (rows.at(-1).t - rows[0].t) / 3600 : 0;
let good = true;
console.log(`\n| process | memory at 1 min | at ${SETTLE_MIN} min | at the end | trend after ${SETTLE_MIN} min | fds (min–max) | threads (min–max) | CPU |`);
console.log('|---|---:|---:|---:|---:|---:|---:|---:|');
for (const p of PROCESSES) {
    const seen = rows.filter((r) => r[p]);
    if (!seen.length) { console.log(`| ${p} | never seen | | | | | | |`); good = false; continue; }
    const at = (min) => seen.find((r) => r.t >= min * 60) || seen.at(-1);
    const trend = slope(settled.filter((r) => r[p]).map((r) => [r.t / 3600, r[p].rssMB]));
    const range = (f) => `${Math.min(...seen.map((r) => r[p][f]))}–${Math.max(...seen.map((r) => r[p][f]))}`;
    // the helper and WebKit's processes are new ones after each reopening: their CPU is summed over them
    const cpu = new Map();
    for (const r of seen) cpu.set(r[p].pid, r[p].cpuS);
    const share = spanH > 0 ? [...cpu.values()].reduce((a, b) => a + b, 0) / (spanH * 3600) : 0;
    console.log(`| ${p} | ${at(1)[p].rssMB.toFixed(1)} MB | ${at(SETTLE_MIN)[p].rssMB.toFixed(1)} MB | ${seen.at(-1)[p].rssMB.toFixed(1)} MB |` +
                ` ${trend >= 0 ? '+' : ''}${trend.toFixed(1)} MB/h | ${range('fds')} | ${range('threads')} | ${(100 * share).toFixed(1)} % |`);
    if (settled.length >= 3 && trend > 5) good = false;
}
// the host's handles after the settling time, in the samples from the second half of a reopening cycle
// (a sample just after a reopening may see the new web view still starting): the same counts every time
// if closing the editor gives back all it took
const hostRows = settled.filter((r) => r.inSecondHalf && r['host with the plug-in']);
const counts = (f) => new Set(hostRows.map((r) => r['host with the plug-in'][f]));
const late = Number((/late blocks: (\d+)/.exec(said) || [])[1] ?? -1);
console.log(`\nthe host's file descriptors after ${SETTLE_MIN} min: ${[...counts('fds')].join(', ') || '-'}; threads: ${[...counts('threads')].join(', ') || '-'}`);
// the window's sizes as the X server saw them: both the designed size and the larger one, if it resized
const sizes = new Map();
for (const r of rows) sizes.set(r.window ?? 'none', (sizes.get(r.window ?? 'none') || 0) + 1);
console.log(`the window's sizes in the samples: ${[...sizes].map(([size, n]) => `${size} (${n})`).join(', ')}`);
if (MINUTES * 60 > RESIZE_S && [...sizes.keys()].filter((k) => k !== 'none').length < 2) good = false;
// what the host said of its audio thread: its priority, its longest block, each slow and each late one
for (const line of said.split('\n').filter((l) => /^(audio thread|longest block|slow block|late block at)/.test(l)))
    console.log(line);
console.log(`blocks the audio thread was late for: ${late < 0 ? 'not said (the host did not end cleanly)' : late}`);
if (counts('fds').size > 1 || counts('threads').size > 1 || late !== 0) good = false;
await sleep(2000);
const left = execFileSync('ps', ['-eo', 'args']).toString().split('\n')
    .filter((l) => l.includes(host) || l.includes('juce_linux_subprocess') || l.includes('gtkwebkitfork'));
console.log(`left running: ${left.length ? left.join('; ') : 'nothing of ours'}`);
if (left.length) good = false;

execFileSync(plot, [path.join(out, 'soak.csv'), path.join(out, 'soak.png'), String(SETTLE_MIN * 60)], { stdio: 'inherit' });
console.log(`samples: ${path.join(out, 'soak.csv')}, picture: ${path.join(out, 'soak.png')}`);
console.log(good ? 'soak: within the goals' : 'soak: NOT within the goals (see above)');
process.exitCode = good ? 0 : 1;
