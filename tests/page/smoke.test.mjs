// The test harness itself: Debian's Chromium starts and shows a page served from the page folders.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launchChromium, openPage } from './support/chromium.mjs';
import { servePage } from '../../tools/page-server.mjs';

test('Chromium shows the served page', async () => {
    const server = await servePage();
    const browser = await launchChromium();
    try {
        const { page } = await openPage(browser, server.url);
        assert.match(await page.title(), /Zelvo Gate Lite/);
    } finally {
        await browser.close();
        await server.close();
    }
});
