// The gate face's model outside a browser: its texts, the meter reports it takes, the meters' and the
// portcullis's ballistics, as the user sees them frame by frame.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { root } from '../../tools/page-server.mjs';

const context = vm.createContext({});
vm.runInContext(fs.readFileSync(path.join(root, 'web/gate-lite.js'), 'utf8'), context);
const G = vm.runInContext('GateLite', context);

const close = (a, b, eps, what) => assert.ok(Math.abs(a - b) <= eps, `${what}: ${a} is not within ${eps} of ${b}`);

describe('texts', () => {
    const cases = [
        ['release', 5, '5.0 ms'], ['release', 9.96, '10.0 ms'], ['release', 10, '10 ms'], ['release', 180, '180 ms'],
        ['release', 999.6, '1000 ms'], ['release', 1000, '1.00 s'], ['release', 4000, '4.00 s'],
        ['threshold', -26, '\u221226.0 dB'], ['threshold', 0, '0.0 dB'], ['threshold', -0.04, '0.0 dB'],
        ['threshold', -80, '\u221280.0 dB'], ['range', 40, '40.0 dB'], ['range', 0, '0.0 dB'],
    ];
    for (const [id, value, text] of cases)
        test(`${id} ${value} reads "${text}"`, () => assert.equal(G.PARAMS.find((p) => p.id === id).fmt(value), text));

    test('meter numbers: levels down to −60 dB, then a dash; the reduction negated, a dash without sound', () => {
        assert.equal(G.fmtLevel(-3.25), '\u22123.3');
        assert.equal(G.fmtLevel(-59.9), '\u221259.9');
        assert.equal(G.fmtLevel(-60), '—');
        assert.equal(G.fmtShut(12.34, true), '\u221212.3');
        assert.equal(G.fmtShut(0.05, true), '0.0');
        assert.equal(G.fmtShut(12, false), '—');
    });

    test('the engraving: the reduction while there is sound, 0.0 when bypassed, else "no sound"', () => {
        assert.equal(G.fmtEngraving(12.34, true, false), '\u221212.3 dB');
        assert.equal(G.fmtEngraving(0.04, true, false), '0.0 dB');
        assert.equal(G.fmtEngraving(30, true, true), '0.0 dB');
        assert.equal(G.fmtEngraving(30, false, false), 'no sound');
    });
});

describe('the parameters mirror the plug-in', () => {
    test('ids, ranges, defaults and travel', () => {
        const seen = JSON.parse(JSON.stringify(G.PARAMS.map((p) => [p.id, p.label, p.min, p.max, p.def, !!p.log])));
        assert.deepEqual(seen, [
            ['threshold', 'Threshold', -80, 0, -26, false],
            ['range', 'Range', 0, 80, 40, false],
            ['release', 'Release', 5, 4000, 180, true],
        ]);
    });
    test('the fixed settings are the full engine\'s defaults', () => {
        assert.deepEqual({ ...G.FIXED }, {
            attack: 0.1, hold: 60, hyst: 4, mix: 100, out: 0, ratio: 2, knee: 6, look: 2, keyhp: 20, keylp: 20000,
            link: 100, mode: 'gate', ext: false, listen: false,
        });
    });
});

describe('meter reports', () => {
    const report = (over) => ({ type: 'meter', inPk: 0.1, outPk: 0.05, key: 0.2, red: 10, redMin: 20, ...over });

    test('the largest peaks and reduction since the last frame are kept; other messages are not reports', () => {
        const acc = G.newAccumulator();
        assert.equal(G.feed(acc, { type: 'fault', message: 'x' }), false);
        assert.equal(G.feed(acc, null), false);
        G.feed(acc, report({ inPk: 0.3, red: 4, redMin: 6 }));
        G.feed(acc, report({ outPk: 0.4, key: 0.1 }));
        assert.deepEqual({ ...acc }, { inPk: 0.3, outPk: 0.4, key: 0.2, red: 15, count: 2 });
    });

    const reductions = [[150, 0, 60], [-5, 10, 5], [-5, -1, 0], [300, 300, 120], ['12', 12, 6]];
    for (const [red, redMin, shown] of reductions)
        test(`red ${red} and redMin ${redMin} count as ${shown} dB`, () => {
            const acc = G.newAccumulator();
            G.feed(acc, report({ red, redMin }));
            assert.equal(acc.red, shown);
        });
});

describe('a frame', () => {
    const frame = (disp, acc, over) => G.step(disp, acc, { dt: 1 / 60, active: true, range: 40, bypass: false, ...over });
    const fed = (over) => { const acc = G.newAccumulator(); G.feed(acc, { type: 'meter', inPk: 0.5, outPk: 0.25, key: 0.5, red: 0, redMin: 0, ...over }); return acc; };

    test('levels jump up at once, then fall 30 dB/s; held peaks fall 8 dB/s; the key 40 dB/s', () => {
        const disp = G.newDisplay();
        frame(disp, fed({}));
        close(disp.inDb, -6.0206, 1e-3, 'input');
        close(disp.outHold, -12.0412, 1e-3, 'held output');
        const acc = G.newAccumulator();
        frame(disp, acc, { dt: 0.05 }); // active, no new data: everything falls
        close(disp.inDb, -6.0206 - 1.5, 1e-3, 'input after 50 ms');
        close(disp.inHold, -6.0206 - 0.4, 1e-3, 'held input after 50 ms');
        close(disp.keyDb, -6.0206 - 2, 1e-3, 'key after 50 ms');
    });

    test('a pause longer than 0.1 s counts as 0.1 s', () => {
        const disp = G.newDisplay();
        frame(disp, fed({}));
        frame(disp, G.newAccumulator(), { dt: 5 });
        close(disp.inDb, -6.0206 - 3, 1e-3, 'input after the pause');
    });

    // a host running on silence: what the display shows then, and which reports would change it
    test('a report repeats what shows only when every level and the reduction are shown and held', () => {
        const silence = { type: 'meter', inPk: 0, outPk: 0, key: 0, red: 40, redMin: 40 };
        const disp = G.newDisplay();
        frame(disp, fed({}));
        const feedSilence = () => { const acc = G.newAccumulator(); G.feed(acc, silence); return acc; };
        frame(disp, feedSilence(), { dt: 0.05 });
        assert.equal(G.repeats(disp, silence), false, 'the meters are still falling');
        for (let i = 0; i < 900; i++) frame(disp, feedSilence());
        assert.equal(G.repeats(disp, silence), true);
        // (the portcullis settles on its own: the face rests only once it has, exactly)
        const levels = ({ lift, ...rest }) => rest;
        const before = levels(disp);
        frame(disp, feedSilence(), { dt: 0.1 });
        assert.deepEqual(levels(disp), before, 'and a frame with it changes no level and no reduction');
        // [what the report has instead]
        const other = [['input at −60 dB', { inPk: 0.001 }], ['some output', { outPk: 1e-5 }], ['some key', { key: 0.01 }],
                       ['less reduction', { red: 39, redMin: 39 }], ['another message', { type: 'fault' }]];
        for (const [what, over] of other)
            assert.equal(G.repeats(disp, { ...silence, ...over }), false, what);
        assert.equal(G.repeats(disp, null), false, 'nothing');
    });

    test('the accumulator is cleared by every frame', () => {
        const acc = fed({});
        frame(G.newDisplay(), acc);
        assert.deepEqual({ ...acc }, { ...G.newAccumulator() });
    });

    test('reduction: taken from new data, kept while active without data, the range without sound', () => {
        const disp = G.newDisplay();
        frame(disp, fed({ red: 12, redMin: 12 }));
        assert.equal(disp.red, 12);
        frame(disp, G.newAccumulator());
        assert.equal(disp.red, 12);
        frame(disp, G.newAccumulator(), { active: false, range: 33 });
        assert.equal(disp.red, 33);
        frame(disp, fed({ red: 5, redMin: 5 }), { active: false });
        assert.equal(disp.red, 40, 'reports while inactive are not new data');
    });

    // the portcullis comes to rest where the range lets it: shut position 0.6 × (1 − range/80)^2.5
    const rests = [
        ['no sound at range 40', { active: false, range: 40 }, 0.1061, 'Shut'],
        ['no sound at range 80', { active: false, range: 80 }, 0, 'Shut'],
        ['no sound below range 0.5', { active: false, range: 0.4 }, 1, 'Open'],
        ['range 0 with sound and reduction', { range: 0 }, 1, 'Open'],
        ['bypassed without sound', { active: false, bypass: true }, 1, 'Open'],
        ['half the range shut', { range: 40, red: 20 }, 0.1061 + (1 - 0.1061) * 0.5, 'Shut'],
    ];
    for (const [what, over, lift, word] of rests)
        test(`the portcullis rests at ${lift.toFixed(4)} with ${what}`, () => {
            const disp = G.newDisplay();
            for (let i = 0; i < 600; i++)
                frame(disp, over.active === false ? G.newAccumulator() : fed({ red: over.red || 30, redMin: over.red || 30 }), over);
            close(disp.lift, lift, 1e-4, 'lift');
            assert.equal(disp.open > 0.5 || !!over.bypass ? 'Open' : 'Shut', word);
        });

    test('the portcullis rises faster (16/s) than it falls (7/s)', () => {
        const up = G.newDisplay();
        frame(up, G.newAccumulator(), { active: false, bypass: true, dt: 0.05 });
        close(up.lift, 0.8, 1e-9, 'rising by 0.8 of the way');
        const down = Object.assign(G.newDisplay(), { lift: 1 });
        frame(down, G.newAccumulator(), { active: false, range: 80, dt: 0.05 });
        close(down.lift, 0.65, 1e-9, 'falling by 0.35 of the way');
    });
});
