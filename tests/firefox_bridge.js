// Firefox for web_test.py: puppeteer-core drives Debian's firefox-esr over WebDriver BiDi, and
// this process carries the test's commands to it, one JSON line in ({op, args}) and one out
// ({value} or {error}) each.
//
//   node firefox_bridge.js FIREFOX   (puppeteer-core found through NODE_PATH)
'use strict';
const puppeteer = require('puppeteer-core');
const readline = require('readline');

let browser, page;
const requested = [];

function watch(p) {
    p.on('request', r => requested.push(r.url()));
    return p;
}

// A function body the page runs with the arguments given; a promise it returns is awaited.
function run(p, body, args) {
    return p.evaluate((body, args) => new Function(body)(...args), body, args || []);
}

const ops = {
    async launch(executable) {
        browser = await puppeteer.launch({browser: 'firefox', executablePath: executable,
                                          headless: true, protocol: 'webDriverBiDi',
                                          defaultViewport: {width: 1280, height: 657}});
        page = watch((await browser.pages())[0] || await browser.newPage());
        return browser.process().pid;
    },
    async goto(url) {
        await page.goto(url, {waitUntil: 'load'});
    },
    async reload() {
        await page.reload({waitUntil: 'load'});
    },
    js: (body, args) => run(page, body, args),
    async key(name) {
        await page.keyboard.press(name);
    },
    async click(id) {
        await page.click('#' + id);
    },
    async screenshot(path) {
        await page.screenshot({path});
    },
    async viewport(width, height, ratio) {
        await page.setViewport({width, height, deviceScaleFactor: ratio});
    },
    // Another tab in front for a while, then this one again.
    async hide(ms) {
        const other = await browser.newPage();
        await other.bringToFront();
        await new Promise(r => setTimeout(r, ms));
        await other.close();
        await page.bringToFront();
    },
    requests: () => requested.splice(0),
    async quit() {
        await browser.close();
    },
};

const lines = readline.createInterface({input: process.stdin});
lines.on('line', async line => {
    const {op, args} = JSON.parse(line);
    let reply;
    try {
        const value = await ops[op](...(args || []));
        reply = {value: value === undefined ? null : value};
    } catch (e) {
        reply = {error: String(e && e.stack || e)};
    }
    process.stdout.write(JSON.stringify(reply) + '\n');
    if (op === 'quit') process.exit(0);
});
lines.on('close', () => process.exit(0));
