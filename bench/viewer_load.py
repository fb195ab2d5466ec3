#!/usr/bin/python3
"""Measures the map viewer page in headless Chromium (see viewer-load.sh):
the time from navigation to the page being interactive (the index decoded,
the map drawn, the first frame shown) and the time from a seek to that
frame's footprint being drawn, for seeks across the whole flight."""

import os
import random
import shutil
import statistics
import sys
import urllib.parse

from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service


def main(page):
    options = Options()
    for flag in ("--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--window-size=1600,900"):
        options.add_argument(flag)
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    driver = webdriver.Chrome(service=Service(shutil.which("chromedriver") or "/usr/bin/chromedriver"),
                              options=options)
    try:
        driver.set_script_timeout(120)
        loads = []
        for _ in range(3):
            driver.get("file://" + urllib.parse.quote(os.path.abspath(page)))
            loads.append(driver.execute_async_script(
                "const done = arguments[arguments.length - 1];"
                "const wait = () => (window.qvarViewer && window.qvarViewer.ready)"
                "  ? window.qvarViewer.ready.then(() => done(performance.now())) : setTimeout(wait, 5);"
                "wait();"))
        frames = driver.execute_script("return window.qvarViewer.meta.frames")
        # the seeks run inside the page, one every 200 ms, each timed from the
        # call to its footprint being drawn (a round trip through the driver
        # per seek would add the driver's own latency)
        random.seed(7)
        seeks = driver.execute_async_script(
            "const done = arguments[arguments.length - 1]; const frames = arguments[0];"
            "const q = window.qvarViewer; const times = [];"
            "const next = () => {"
            "  if (times.length === frames.length) { done(times); return; }"
            "  const frame = frames[times.length]; const start = performance.now();"
            "  q.seekToFrame(frame);"
            "  const wait = () => q.shownFrame === frame"
            "    ? (times.push(performance.now() - start), setTimeout(next, 200)) : setTimeout(wait, 0);"
            "  wait();"
            "};"
            "next();", random.sample(range(frames), 40))
        print(f"{frames} frames: interactive after {statistics.median(loads):.0f} ms (median of 3, "
              f"largest {max(loads):.0f} ms); a seek shows its footprint after {statistics.median(seeks):.1f} ms "
              f"(median of 40), {max(seeks):.1f} ms at most")
    finally:
        driver.quit()


if __name__ == "__main__":
    main(sys.argv[1])
