// 32-bit float WAV files, written and read by node, to hand audio to the native renderer and back.
import fs from 'node:fs';

/** Writes channels (Float32Arrays of equal length) as a 32-bit float WAV. */
export function writeFloatWav(file, rate, channels) {
    const n = channels[0].length, c = channels.length, bytes = n * c * 4;
    const b = Buffer.alloc(44 + bytes);
    b.write('RIFF', 0, 'latin1');
    b.writeUInt32LE(36 + bytes, 4);
    b.write('WAVEfmt ', 8, 'latin1');
    b.writeUInt32LE(16, 16);
    b.writeUInt16LE(3, 20); // IEEE float
    b.writeUInt16LE(c, 22);
    b.writeUInt32LE(rate, 24);
    b.writeUInt32LE(rate * c * 4, 28);
    b.writeUInt16LE(c * 4, 32);
    b.writeUInt16LE(32, 34);
    b.write('data', 36, 'latin1');
    b.writeUInt32LE(bytes, 40);
    for (let i = 0; i < n; ++i)
        for (let k = 0; k < c; ++k) b.writeFloatLE(channels[k][i], 44 + (i * c + k) * 4);
    fs.writeFileSync(file, b);
}

/** Reads a 32-bit float WAV (plain or extensible format, any chunks): { rate, channels }. */
export function readFloatWav(file) {
    const b = fs.readFileSync(file);
    if (b.toString('latin1', 0, 4) !== 'RIFF' || b.toString('latin1', 8, 12) !== 'WAVE')
        throw new Error(`${file}: not a WAV file`);
    let fmt = null, data = null;
    for (let pos = 12; pos + 8 <= b.length;) {
        const id = b.toString('latin1', pos, pos + 4), size = b.readUInt32LE(pos + 4);
        if (id === 'fmt ') fmt = { channels: b.readUInt16LE(pos + 10), rate: b.readUInt32LE(pos + 12), bits: b.readUInt16LE(pos + 22) };
        if (id === 'data') data = { start: pos + 8, size };
        pos += 8 + size + (size & 1);
    }
    if (!fmt || !data || fmt.bits !== 32) throw new Error(`${file}: not a 32-bit float WAV`);
    const n = Math.floor(data.size / (fmt.channels * 4));
    const channels = [];
    for (let k = 0; k < fmt.channels; ++k) {
        const a = new Float32Array(n);
        for (let i = 0; i < n; ++i) a[i] = b.readFloatLE(data.start + (i * fmt.channels + k) * 4);
        channels.push(a);
    }
    return { rate: fmt.rate, channels };
}
