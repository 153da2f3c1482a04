#!/usr/bin/env python3
"""Weight, time to the first picture and CPU of the site in each engine, one engine after the
other in one run (the figures in the README's "In a browser"). Not a test: it checks nothing.

  web_measure.py --site DIR [--engines chromium,firefox,webkit] [--seconds 10]

Weight: the bytes the loopback server sent for a first visit of a demo's page (what the page
asked for), then with what the service worker fetched to keep the site (both demos) once it is
ready, raw and as gzip -9 would send them. First picture: fxpage.firstframe (ms from navigation
start) on that first visit, then the median of five reloads (from the service worker's cache).
CPU: utime + stime from /proc of every process of the engine over SECONDS of each demo after 2 s
of warm-up, as % of one core, by kind: the page's process (renderer, content, web process), the
GPU process where there is one, the rest (browser, UI, network, X server for WebKit).
"""

import argparse
import gzip
import os
import statistics
import sys
import tempfile
import time

import web_engines
import web_test

TICK = os.sysconf('SC_CLK_TCK')


def kind(engine, command):
    if engine == 'chromium':
        if '--type=renderer' in command:
            return 'page'
        return 'gpu' if '--type=gpu-process' in command else 'rest'
    if engine == 'firefox':
        if '-contentproc' in command and ' tab' in command:
            return 'page'
        return 'gpu' if '-contentproc' in command and ' gpu' in command else 'rest'
    if 'WebKitWebProcess' in command:
        return 'page'
    return 'gpu' if 'WebKitGPUProcess' in command else 'rest'


def cputicks(pid):
    with open('/proc/%d/stat' % pid) as f:
        fields = f.read().rsplit(')', 1)[1].split()
    return int(fields[11]) + int(fields[12])


def cpu(e, seconds):
    procs = [(e.pid, '')] + web_engines.descendants(e.pid)
    if getattr(e, 'x', None):
        procs.append((e.x.pid, 'Xvfb'))
    before = {}
    for pid, command in procs:
        try:
            before[pid] = cputicks(pid)
        except OSError:
            pass
    t0 = time.monotonic()
    time.sleep(seconds)
    spent = {'page': 0, 'gpu': 0, 'rest': 0}
    for pid, command in procs:
        try:
            spent[kind(e.name, command)] += cputicks(pid) - before.get(pid, 0)
        except OSError:
            pass
    wall = time.monotonic() - t0
    return {k: 100 * v / TICK / wall for k, v in spent.items()}


def gzipped(site, served):
    total = 0
    for path, _, _ in served:
        with open(os.path.join(site, path.lstrip('/') or 'index.html'), 'rb') as f:
            total += len(gzip.compress(f.read(), 9))
    return total


def main():
    p = argparse.ArgumentParser()
    p.add_argument('--site', required=True)
    p.add_argument('--engines', default='chromium,firefox,webkit')
    p.add_argument('--seconds', type=float, default=10)
    a = p.parse_args()
    out = tempfile.mkdtemp(prefix='web-measure-')
    web_test.args = a
    print('%-9s %-9s %8s %8s %9s %9s %7s %7s %7s %7s %7s' % (
        'engine', 'demo', 'page KB', 'gz KB', 'kept KB', 'gz KB', '1st ms', 'again', 'page%',
        'gpu%', 'rest%'))
    for name in a.engines.split(','):
        engine = web_engines.ENGINES[name]
        web_test.engine = engine
        os.makedirs(os.path.join(out, name), exist_ok=True)
        e = engine(os.path.join(out, name))
        try:
            for demo in ('scorcher', 'novaflux'):
                s = web_test.server(a.site)
                e.get(s.origin + demo + '.html')
                end = time.monotonic() + 30
                while not e.js('return window.fxpage && fxpage.firstframe'):
                    if time.monotonic() > end:
                        sys.exit('no picture in ' + name)
                    time.sleep(0.01)
                first = e.js('return fxpage.firstframe')
                while not e.js('return navigator.serviceWorker.controller !== null'):
                    time.sleep(0.05)
                time.sleep(0.5)
                kept = list(s.served)
                page = [r for r in kept if not r[2]]
                again = []
                for _ in range(5):
                    e.reload()
                    while not e.js('return window.fxpage && fxpage.firstframe'):
                        time.sleep(0.01)
                    again.append(e.js('return fxpage.firstframe'))
                time.sleep(2)
                c = cpu(e, a.seconds)
                print('%-9s %-9s %8.1f %8.1f %9.1f %9.1f %7.0f %7.0f %7.1f %7.1f %7.1f' % (
                    name, demo, sum(r[1] for r in page) / 1000, gzipped(a.site, page) / 1000,
                    sum(r[1] for r in kept) / 1000, gzipped(a.site, kept) / 1000, first,
                    statistics.median(again), c['page'], c['gpu'], c['rest']), flush=True)
                s.stop()
        finally:
            e.quit()


if __name__ == '__main__':
    main()
