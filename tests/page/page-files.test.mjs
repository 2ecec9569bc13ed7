// The page's files as the plug-in embeds them. Inside the plug-in on Linux the web view reads every file
// as Windows-1252 (WebKitGTK takes no type or character set from JUCE's own scheme), so the text files
// are plain ASCII: scripts write "\u2212" and HTML "&minus;" for anything beyond it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { pageFiles, pageFolders } from '../../tools/page-server.mjs';

const textFiles = [...pageFiles()].filter(([name]) => /\.(html|js|css)$/.test(name));

test('every text file of the page is plain ASCII', () => {
    assert.ok(textFiles.length >= 10);
    for (const [name, file] of textFiles) {
        const lines = fs.readFileSync(file, 'utf8').split('\n');
        const bad = lines.findIndex((line) => /[^\x00-\x7f]/.test(line));
        assert.equal(bad, -1, `${name}:${bad + 1} has a character beyond ASCII: ${lines[bad]}`);
    }
});

test('no two page folders hold a file of the same name (the plug-in serves them from one table)', () => {
    const names = pageFolders.flatMap((folder) => fs.readdirSync(folder));
    assert.deepEqual(names.filter((n, i) => names.indexOf(n) !== i), []);
});

test('the page loads its scripts and styles in order, and every one exists', () => {
    const files = pageFiles();
    const html = fs.readFileSync(files.get('index.html'), 'utf8');
    const scripts = [...html.matchAll(/<script src="([^"]+)"/g)].map((m) => m[1]);
    assert.deepEqual(scripts, ['zelvo.js', 'qz-host.js', 'qz-window.js', 'zelvo-audio.js', 'zelvo-worklet.js',
                               'qz-lite.js', 'gate-dsp.js', 'gate-take.js', 'gate-scene.js', 'gate-lite.js']);
    const styles = [...html.matchAll(/<link rel="stylesheet" href="([^"]+)"/g)].map((m) => m[1]);
    assert.deepEqual(styles, ['qz-lite.css', 'gate-lite.css']);
    const css = fs.readFileSync(files.get('gate-lite.css'), 'utf8');
    const fonts = [...css.matchAll(/url\("([^"]+)"\)/g)].map((m) => m[1]);
    assert.deepEqual(fonts, ['Italiana-n400.woff2', 'Montserrat-n400.woff2', 'Montserrat-n500.woff2', 'Montserrat-n600.woff2']);
    for (const name of [...scripts, ...styles, ...fonts]) assert.ok(files.has(name), `${name} is among the page's files`);
    assert.ok(files.has('fonts-OFL.txt'), 'the fonts\' licence travels with them');
});
