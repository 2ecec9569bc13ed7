// What the face costs left open: the CPU time of every process involved over a stretch of seconds, read
// from /proc, as a share of one core. In Chromium (software drawing, window scale 1): a blank page that
// asks for animation frames, the face at rest, playing its take, inside the plug-in with the state
// stream at rest, live with nothing playing and playing, and hidden behind another tab. With the
// standalone application built, its real web view (WebKitGTK) under its own Xvfb too: at rest, with the
// window unmapped, and each process on its own (the application, the web view's helper, WebKit's web
// process, the X server), with the bytes WebKit sends to be shown at rest and the threads of the first three
// that wake often; and with build/bench/editor_playing built, the plug-in in that stand-in host, its editor
// open in the real web view, live on silence and playing the drum take in real time (with the bytes WebKit
// sends while it plays).
// Each face case runs in every Motion setting (Full, Calm, Still), or in the one --motion names.
// Each figure is the median of --runs stretches in a row (3 unless told).
// Run: node bench/face-cpu.mjs [--seconds 20] [--runs 3] [--only chromium|standalone|plugin] [--standalone PATH]
//                              [--motion full|calm|still]
//                              [--revision REV] (the page as it was at a git revision, in Chromium)
// (--only standalone: every case in the real web view, the stand-in host's among them; --only plugin: the
// stand-in host's alone)
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn, execFileSync } from 'node:child_process';
import { launchChromium, audioFlags } from '../tests/page/support/chromium.mjs';
import { servePage, root, pageFoldersAt } from '../tools/page-server.mjs';
import { readStat, descendants, standaloneLabel, sleep, waitFor, TICK } from './proc.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
    const i = args.indexOf(name);
    return i >= 0 && i + 1 < args.length ? args[i + 1] : fallback;
};
const SECONDS = Number(option('--seconds', 20));
const RUNS = Math.max(1, Number(option('--runs', 3)));
const ONLY = option('--only', '');
const REVISION = option('--revision', '');
const MOTIONS = option('--motion', '') ? [option('--motion', '')] : ['full', 'calm', 'still'];
const designWindow = { width: 916, height: 576 };

// ---- /proc ----

function commandOf(pid) {
    try {
        // Chromium writes its processes' titles over their arguments, as one line with spaces
        return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split(/[\0 ]/).filter(Boolean);
    } catch {
        return [];
    }
}

/**
 * CPU time of the processes `pids()` names, over `seconds`: { total, each: [{ pid, label, share }] },
 * shares of one core. A process that starts during the stretch counts from 0; one that ends is lost.
 */
async function oneShare(pids, label, seconds) {
    const before = new Map(pids().map((p) => [p, readStat(p)?.ticks ?? 0]));
    const t0 = process.hrtime.bigint();
    await new Promise((r) => setTimeout(r, seconds * 1000));
    const wall = Number(process.hrtime.bigint() - t0) / 1e9;
    const each = [];
    for (const p of new Set([...before.keys(), ...pids()])) {
        const now = readStat(p);
        if (!now) continue;
        each.push({ pid: p, label: label(p), share: (now.ticks - (before.get(p) ?? 0)) / TICK / wall });
    }
    each.sort((a, b) => b.share - a.share);
    return { total: each.reduce((s, e) => s + e.share, 0), each };
}

/** The same, RUNS times in a row: the run with the median total, and every run's total in `runs`. */
async function cpuShare(pids, label, seconds = SECONDS) {
    const all = [];
    for (let i = 0; i < RUNS; i++) all.push(await oneShare(pids, label, seconds));
    const byTotal = [...all].sort((a, b) => a.total - b.total);
    return { ...byTotal[Math.floor((byTotal.length - 1) / 2)], runs: all.map((r) => r.total) };
}

const percent = (x) => `${(100 * x).toFixed(1).padStart(5)} %`;

function report(name, r, detail = 3) {
    const parts = r.each.filter((e) => e.share >= 0.001).slice(0, detail).map((e) => `${e.label} ${percent(e.share).trim()}`);
    const runs = r.runs && r.runs.length > 1 ? `, runs ${r.runs.map((x) => percent(x).trim()).join(' ')}` : '';
    console.log(`${name.padEnd(46)} ${percent(r.total)}   (${parts.join(', ')}${runs})`);
}

// ---- Chromium ----

function chromiumLabel(pid) {
    const cmd = commandOf(pid);
    const type = cmd.find((a) => a.startsWith('--type='));
    if (!type) return 'browser';
    const service = cmd.find((a) => a.startsWith('--utility-sub-type='));
    return service ? service.split('.').at(-2) || 'utility' : type.slice(7);
}

// a page that asks for every animation frame and draws nothing: the floor
const BLANK = 'data:text/html,<body style="background:%23000"><script>' +
    'requestAnimationFrame(function f(){requestAnimationFrame(f)})</script>';

// the plug-in's state stream, as the editor sends it: while no block brings sound (at rest, where no block
// runs and its reports are not live, and on silence, where the host runs with nothing playing, as many do:
// every report live, the gate shut) every message repeats the last, so only every eighth tick sends one;
// playing, thirty a second, every report live with a drum take's levels
function stateStream(mode) {
    let n = 0, tick = 0;
    const playing = mode === 'playing', live = mode !== 'rest';
    setInterval(() => {
        if (!playing && tick++ % 8 !== 0) return;
        const hit = playing && (n++ % 18) < 4, level = playing ? (hit ? 0.6 : 0.004) : 0;
        const red = live && !hit ? 40 : 0;
        window.__deliver({
            p: { threshold: -26, range: 40, release: 180, bypass: false },
            x: { type: 'meter', live, inPk: level, outPk: hit ? level : 0, key: level, red, redMin: red },
            peak: 0, rms: 0, clip: 1, bpm: 120, playing, ppq: 0, hasPos: false,
        });
    }, 33);
}

async function chromiumCases() {
    // every file of the page at REVISION in place of the work tree's
    const server = await servePage(REVISION ? pageFoldersAt(REVISION) : []);
    const browser = await launchChromium(audioFlags);
    const all = () => descendants(process.pid);
    const backend = { path: path.join(root, 'tests/page/support/backend-double.js') };
    async function open(url, { init, motion = 'full', settle = 3000 } = {}) {
        const context = await browser.newContext({ viewport: designWindow });
        const page = await context.newPage();
        // the Motion setting this machine keeps, as the page reads it
        await page.addInitScript((m) => {
            try { localStorage.setItem('qzmotion.qz-gate-lite', m); } catch { /* a page without storage */ }
        }, motion);
        if (init) await page.addInitScript(init);
        await page.goto(url);
        await page.waitForTimeout(settle);
        return { page, context };
    }
    try {
        const idle = await cpuShare(all, chromiumLabel);
        report('Chromium, nothing open', idle);

        let { page, context } = await open(BLANK);
        report('Chromium, blank page with frames', await cpuShare(all, chromiumLabel));
        await context.close();

        for (const motion of MOTIONS) await chromiumFace(motion);
    } finally {
        await browser.close();
        await server.close();
    }

    async function chromiumFace(motion) {
        let page, context;
        ({ page, context } = await open(server.url, { motion }));
        report(`Chromium, ${motion}, face at rest`, await cpuShare(all, chromiumLabel));
        // another tab in front: this one is hidden. Headless Chromium gives each page a window of its own and
        // keeps it visible, only slower; the page is then told it is hidden, as a browser tells a tab.
        const other = await context.newPage();
        await other.goto('about:blank');
        await other.bringToFront();
        await page.waitForTimeout(1000);
        const told = await page.evaluate(() => {
            if (document.visibilityState === 'hidden') return '';
            Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
            Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
            document.dispatchEvent(new Event('visibilitychange'));
            return ' (told so)';
        });
        report(`Chromium, ${motion}, face hidden behind a tab${told}`, await cpuShare(all, chromiumLabel));
        await context.close();

        ({ page, context } = await open(server.url + '?play', { motion }));
        const playing = await page.evaluate(() => GateLite.face.preview && GateLite.face.preview.playing);
        report(`Chromium, ${motion}, face playing${playing ? '' : ' (did NOT start)'}`, await cpuShare(all, chromiumLabel));
        await context.close();

        for (const mode of ['rest', 'silence', 'playing']) {
            ({ page, context } = await open(server.url, { init: backend, motion }));
            await page.evaluate(stateStream, mode);
            await page.waitForTimeout(1000);
            const name = { rest: 'at rest', silence: 'live, nothing playing', playing: 'playing' }[mode];
            report(`Chromium, ${motion}, hosted, stream ${name}`, await cpuShare(all, chromiumLabel));
            await context.close();
        }
    }
}

// ---- the standalone and the stand-in host under Xvfb ----

const buildDir = process.env.ZELVO_BUILD || path.join(root, 'build');

function findStandalone() {
    const given = option('--standalone', '');
    if (given) return given;
    const dir = path.join(buildDir, 'vst3/Source/ZelvoGateLite_artefacts');
    for (const sub of ['Release/Standalone', 'Standalone']) {
        const p = path.join(dir, sub, 'Zelvo Gate Lite');
        if (fs.existsSync(p)) return p;
    }
    return null;
}

/** A process's threads: name, wake-ups (voluntary context switches), where it waits and CPU ticks of each. */
function threadsOf(pid) {
    const out = new Map();
    try {
        for (const tid of fs.readdirSync(`/proc/${pid}/task`)) {
            const status = fs.readFileSync(`/proc/${pid}/task/${tid}/status`, 'utf8');
            const name = /^Name:\s*(.*)$/m.exec(status)[1];
            const wakes = Number(/^voluntary_ctxt_switches:\s*(\d+)/m.exec(status)[1]);
            const stat = fs.readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
            const rest = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
            // where it waits: poll, futex (a lock or a condition), epoll...
            const wchan = fs.readFileSync(`/proc/${pid}/task/${tid}/wchan`, 'utf8');
            out.set(tid, { name, wakes, wchan, ticks: Number(rest[11]) + Number(rest[12]) });
        }
    } catch { /* gone */ }
    return out;
}

/**
 * The threads of each process in `pids` that woke more than `least` times a second over `seconds`, busiest
 * first: a Map from pid to [{ name, wchan, perSecond, share }].
 */
async function wakingThreads(pids, seconds, least = 20) {
    const before = new Map(pids.map((p) => [p, threadsOf(p)]));
    await sleep(seconds * 1000);
    const out = new Map();
    for (const p of pids) {
        const waking = [];
        for (const [tid, t] of threadsOf(p)) {
            const b = before.get(p).get(tid);
            if (!b) continue;
            const perSecond = (t.wakes - b.wakes) / seconds;
            if (perSecond > least) waking.push({ name: t.name, wchan: t.wchan, perSecond, share: (t.ticks - b.ticks) / TICK / seconds });
        }
        out.set(p, waking.sort((a, b) => b.perSecond - a.perSecond));
    }
    return out;
}

/**
 * Runs `command` under an Xvfb of its own until its window named `name` shows and its web view has loaded
 * and settled, then `body({ involved, pid, window, xdo })`, where involved() lists the X server, the program
 * and everything it started, and pid is the program's; ends the program (SIGINT, then SIGKILL) and the X server whatever happens.
 */
async function underXvfb(command, args, name, body) {
    const home = fs.mkdtempSync(path.join(os.tmpdir(), 'zelvo-cpu-'));
    const display = ':' + (90 + Math.floor(Math.random() * 400));
    const xvfb = spawn('Xvfb', [display, '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
    const env = { ...process.env, HOME: home, DISPLAY: display };
    let proc = null;
    try {
        await sleep(1000);
        proc = spawn(command, args, { env, stdio: 'ignore' });
        const xdo = (...a) => { try { return execFileSync('xdotool', a, { env }).toString().trim(); } catch { return ''; } };
        const window = await waitFor(() => xdo('search', '--onlyvisible', '--name', `^${name}$`).split('\n')[0], 30000);
        if (!window) throw new Error(`${path.basename(command)} showed no window`);
        // the page loads and settles
        await waitFor(() => descendants(proc.pid).some((p) => standaloneLabel(p) === 'WebKit web process'), 20000);
        await sleep(5000);
        await body({ involved: () => [xvfb.pid, proc.pid, ...descendants(proc.pid)], pid: proc.pid, window, xdo });
    } finally {
        if (proc) {
            proc.kill('SIGINT');
            await waitFor(() => proc.exitCode !== null || proc.signalCode !== null, 15000);
            if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGKILL');
        }
        xvfb.kill('SIGTERM');
        fs.rmSync(home, { recursive: true, force: true });
    }
}

/**
 * What WebKit's web process sends to be shown over `seconds`: WebKit without a GPU paints each update into
 * a fresh shared-memory buffer the size of the update's box (one ftruncate each), and its CPU follows these
 * bytes more than the number of updates. Null when strace cannot watch the process.
 */
async function webKitUpdates(webProcess, seconds) {
    return new Promise((resolve) => {
        let text = '';
        const trace = spawn('strace', ['-f', '-e', 'trace=ftruncate', '-p', String(webProcess)],
                            { stdio: ['ignore', 'ignore', 'pipe'] });
        trace.stderr.on('data', (d) => { text += d; });
        trace.on('error', () => resolve(null));
        trace.on('close', () => {
            const sizes = [...text.matchAll(/ftruncate\(\d+, (\d+)\)\s*= 0/g)].map((m) => Number(m[1]));
            resolve(/attach: ptrace/.test(text) && !sizes.length ? null : { count: sizes.length,
                    bytes: sizes.reduce((a, b) => a + b, 0) });
        });
        setTimeout(() => trace.kill('SIGINT'), seconds * 1000);
    });
}

/** Prints what WebKit's web process among `involved()` sent to be shown over 5 s: updates and bytes a second. */
async function reportUpdates(what, involved) {
    const webProcess = involved().find((p) => standaloneLabel(p) === 'WebKit web process');
    const traced = 5, updates = webProcess && await webKitUpdates(webProcess, traced);
    console.log(updates ? `  WebKit's updates ${what}: ${(updates.count / traced).toFixed(1)} a second, ` +
                          `${(updates.bytes / traced / 1e6).toFixed(2)} MB a second`
                        : `  WebKit's updates ${what}: not read (strace could not watch the web process)`);
}

// Picks a Motion setting in the real web view's header as a user does: a click on its menu (at 777, 27 of
// the designed 900 x 560 editor, the window of that size), then the keys to it. The web view keeps it.
async function chooseMotion(xdo, motion) {
    const steps = ['full', 'calm', 'still'].indexOf(motion);
    if (steps <= 0) return;
    const editor = xdo('search', '--onlyvisible', '--name', '^Zelvo Gate Lite$').split('\n')
        .find((w) => / 900x560/.test(xdo('getwindowgeometry', w)));
    if (!editor) throw new Error('no 900 x 560 editor to choose the motion in');
    xdo('mousemove', '--window', editor, '777', '27', 'click', '1');
    await sleep(800);
    for (let i = 0; i < steps; i++) xdo('key', 'Down');
    xdo('key', 'Return');
    xdo('mousemove', '--window', editor, '450', '300');
    await sleep(3000);
}

async function standaloneCases(app, motion) {
    await underXvfb(app, [], 'Zelvo Gate Lite', async ({ involved, window, xdo }) => {
        await chooseMotion(xdo, motion);
        const size = xdo('getwindowgeometry', window).split('\n').find((l) => l.includes('Geometry')) || '';
        report(`standalone, ${motion}, at rest (${size.trim()})`, await cpuShare(involved, standaloneLabel), 5);
        await reportUpdates('at rest', involved);
        // the threads that wake often at rest, and what they cost: the application's timers, and WebKit's
        // display link (a "VBlankMonitor" thread in the helper, and the messages it sends the web process),
        // which stops only when the page has drawn nothing for a while: at rest it runs at the display's rate
        const shown = ['application', 'web view helper', 'WebKit web process'];
        // labelled before the wait: a process that ends during it can no longer be named
        const labels = new Map(involved().map((p) => [p, standaloneLabel(p)]).filter(([, l]) => shown.includes(l)));
        const waking = await wakingThreads([...labels.keys()], 5);
        for (const [p, label] of labels) {
            console.log(`  ${label}'s threads waking at rest: ` + (waking.get(p).map((t) =>
                `${t.name} (waits in ${t.wchan}) ${Math.round(t.perSecond)}/s ${percent(t.share).trim()}`).join(', ') ||
                'none over 20/s'));
        }
        xdo('windowunmap', window);
        await sleep(2000);
        report(`standalone, ${motion}, window unmapped`, await cpuShare(involved, standaloneLabel), 5);
        xdo('windowmap', window);
        await sleep(3000);
        report(`standalone, ${motion}, at rest again`, await cpuShare(involved, standaloneLabel), 5);
    });
}

// The plug-in in a stand-in host (build/bench/editor_playing): its processor fed in real time, in blocks
// of 1024 samples at 48 kHz, with the editor open: on silence, as many hosts run while stopped, and
// playing the noisy drum take.
async function pluginCases(program, motion) {
    for (const [what, args] of [['live on silence', ['--silence']], ['playing the drum take', []]]) {
        await underXvfb(program, args, 'Zelvo Gate Lite', async ({ involved, xdo }) => {
            await chooseMotion(xdo, motion);
            report(`plug-in in a host, ${motion}, ${what}`, await cpuShare(involved, standaloneLabel), 5);
            // playing, WebKit shows updates as fast as its two processes pass them on: the CPU follows
            // their number and size
            if (what.startsWith('playing')) await reportUpdates(what, involved);
        });
    }
}

function findPluginHost() {
    const p = path.join(buildDir, 'bench/editor_playing');
    return fs.existsSync(p) ? p : null;
}

console.log(`CPU time as a share of one core, over ${SECONDS} s each (in brackets: the busiest processes)`);
if (ONLY !== 'standalone' && ONLY !== 'plugin') await chromiumCases();
if (ONLY !== 'chromium') {
    const app = findStandalone(), host = findPluginHost();
    if (!app) console.log('standalone: not built (build/ZelvoGateLite_artefacts), skipped');
    if (!host) console.log('plug-in in a host: not built (build/bench/editor_playing), skipped');
    for (const motion of MOTIONS) {
        if (app && ONLY !== 'plugin') await standaloneCases(app, motion);
        if (host) await pluginCases(host, motion);
    }
}
