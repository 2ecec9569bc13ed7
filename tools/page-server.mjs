// The page as the plug-in serves it: one flat folder, each file by its own name, from web/ and Shared/web/
// (and, for a test's own fixture pages, from extra folders named by the caller). The browser preview
// (tools/preview.sh) serves and assembles it with this; the page's tests and benchmark use it too.
import http from 'node:http';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { execFileSync } from 'node:child_process';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export const pageFolders = [path.join(root, 'web'), path.join(root, 'Shared/web')];

const types = {
    '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.mjs': 'text/javascript',
    '.css': 'text/css', '.woff2': 'font/woff2', '.svg': 'image/svg+xml', '.png': 'image/png',
    '.json': 'application/json', '.wav': 'audio/wav',
};

/** Every page file by name; a later folder's file replaces an earlier one of the same name. */
export function pageFiles(extraFolders = []) {
    const files = new Map();
    for (const folder of [...pageFolders, ...extraFolders])
        for (const name of fs.readdirSync(folder))
            if (fs.statSync(path.join(folder, name)).isFile())
                files.set(name, path.join(folder, name));
    return files;
}

/** Starts a server on the given local port (a free one unless told); resolves to { url, close }. */
export async function servePage(extraFolders = [], port = 0) {
    const files = pageFiles(extraFolders);
    const server = http.createServer((req, res) => {
        const name = decodeURIComponent(new URL(req.url, 'http://x').pathname.slice(1)) || 'index.html';
        const file = files.get(name);
        if (!file) { res.writeHead(404); res.end('not found'); return; }
        res.writeHead(200, { 'content-type': types[path.extname(name)] || 'application/octet-stream' });
        res.end(fs.readFileSync(file));
    });
    await new Promise((resolve) => server.listen(port, '127.0.0.1', resolve));
    return {
        url: `http://127.0.0.1:${server.address().port}/`,
        close: () => new Promise((resolve) => server.close(resolve)),
    };
}

/** Copies the page into a folder (a fresh temporary one unless told), for opening straight from disk. */
export function assemblePage(extraFolders = [], dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zelvo-page-'))) {
    fs.mkdirSync(dir, { recursive: true });
    for (const [name, file] of pageFiles(extraFolders)) fs.copyFileSync(file, path.join(dir, name));
    return dir;
}

/** The page's folders as they were at a git revision, unpacked into a fresh temporary folder. */
export function pageFoldersAt(revision) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zelvo-page-at-'));
    for (const folder of pageFolders) {
        const tar = execFileSync('git', ['-C', root, 'archive', revision, path.relative(root, folder)]);
        execFileSync('tar', ['-x', '-C', dir], { input: tar });
    }
    return pageFolders.map((f) => path.join(dir, path.relative(root, f)));
}
