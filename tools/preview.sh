#!/usr/bin/env bash
# The browser preview: copies the page into out/page/ (its index.html opens straight from disk) and serves
# it on http://127.0.0.1:PORT/ (8321 unless told) until Ctrl-C. Needs only node.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
port=${1:-8321}
command -v node > /dev/null || { echo "preview: node is missing (tools/setup.sh installs it)"; exit 1; }
rm -rf "$root/out/page"
cd "$root"
node --input-type=module -e "
import { servePage, assemblePage } from './tools/page-server.mjs';
assemblePage([], 'out/page');
const server = await servePage([], $port);
console.log('From disk: $root/out/page/index.html');
console.log('Served:    ' + server.url + '   (add ?play to start the take at once, &rate=44100 for 44.1 kHz)');
"
