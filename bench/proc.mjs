// What bench/face-cpu.mjs and bench/soak.mjs read of processes from /proc, and how they wait.
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';

/** /proc's CPU ticks a second. */
export const TICK = Number(execFileSync('getconf', ['CLK_TCK']).toString()) || 100;

/** A process's parent and CPU ticks so far (user and system), or null once it is gone. */
export function readStat(pid) {
    try {
        const text = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
        const rest = text.slice(text.lastIndexOf(')') + 2).split(' ');
        // after the name: state ppid ... utime (14th field) stime (15th)
        return { ppid: Number(rest[1]), ticks: Number(rest[11]) + Number(rest[12]) };
    } catch {
        return null;
    }
}

/** Every process below pid (not pid itself), by the tree of parents as it is now. */
export function descendants(pid) {
    const children = new Map();
    for (const name of fs.readdirSync('/proc')) {
        if (!/^\d+$/.test(name)) continue;
        const s = readStat(name);
        if (!s) continue;
        if (!children.has(s.ppid)) children.set(s.ppid, []);
        children.get(s.ppid).push(Number(name));
    }
    const out = [], todo = [pid];
    while (todo.length) for (const c of children.get(todo.pop()) || []) { out.push(c); todo.push(c); }
    return out;
}

/** What a process of the real web view's family is: the program, the web view's helper, WebKit's own. */
export function standaloneLabel(pid) {
    let raw = '', exe = '?';
    try {
        raw = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8');
        exe = path.basename(fs.readlinkSync(`/proc/${pid}/exe`));
    } catch { /* gone already */ }
    if (raw.includes('gtkwebkitfork')) return 'web view helper';
    if (exe.startsWith('WebKitWebProcess')) return 'WebKit web process';
    if (exe.startsWith('WebKitNetworkProcess')) return 'WebKit network';
    if (exe.startsWith('Xvfb')) return 'Xvfb';
    if (exe === 'editor_playing') {
        // the stand-in host's web view helper is a fork of it
        let parent = '';
        try { parent = path.basename(fs.readlinkSync(`/proc/${readStat(pid)?.ppid}/exe`)); } catch { /* gone */ }
        return parent === exe ? 'web view helper' : 'host with the plug-in';
    }
    return exe === 'Zelvo Gate Lite' ? 'application' : exe;
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Asks fn every 0.25 s for up to ms until it answers something; that answer, or null. */
export async function waitFor(fn, ms) {
    for (const end = Date.now() + ms; Date.now() < end; await sleep(250)) {
        const v = fn();
        if (v) return v;
    }
    return null;
}

