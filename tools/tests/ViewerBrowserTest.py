#!/usr/bin/python3
"""The map viewer in a real browser: headless Chromium driven by Selenium.

The tool writes a viewer for the sample video and for a 30 frames-per-second
copy of it; the page must load from its folder alone, follow the video frame
by frame, put a clicked pixel's ground point where the library puts it, and
list the frames that saw a clicked map point.

Run by CTest with QVAR_OVERLAY_TOOL, QVAR_MAKE_SAMPLE_VIDEO, QVAR_SOURCE_DIR
and QVAR_VIEWER_TEST_DIR set; screenshots are left in the test folder.
"""

import functools
import http.server
import json
import math
import os
import shutil
import subprocess
import threading
import unittest
import urllib.parse

from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By

TOOL = os.environ["QVAR_OVERLAY_TOOL"]
MAKE_VIDEO = os.environ["QVAR_MAKE_SAMPLE_VIDEO"]
SOURCE = os.environ["QVAR_SOURCE_DIR"]
WORK = os.environ["QVAR_VIEWER_TEST_DIR"]
SAMPLE = os.path.join(SOURCE, "data", "sample")
DATASET = os.path.join(SAMPLE, "sample.geojson")
SETTINGS = os.path.join(SAMPLE, "camera.xml")
FLIGHT = os.path.join(SAMPLE, "flight.csv")
# The sample town's centre (data/sample/README.md), where its two main streets cross.
TOWN_CENTRE = (11.3935, 47.2685)
EARTH_RADIUS = 6371008.8


def metres_between(a, b):
    """Distance (metres) between two (longitude, latitude) points a few km apart."""
    lat = math.radians((a[1] + b[1]) / 2)
    dx = math.radians(b[0] - a[0]) * math.cos(lat) * EARTH_RADIUS
    dy = math.radians(b[1] - a[1]) * EARTH_RADIUS
    return math.hypot(dx, dy)


def distance_to_ring(point, ring):
    """Distance (metres) from a point to a closed ring's edges."""
    lat = math.radians(point[1])
    scale_x = math.radians(1) * math.cos(lat) * EARTH_RADIUS
    scale_y = math.radians(1) * EARTH_RADIUS
    px, py = point[0] * scale_x, point[1] * scale_y
    best = math.inf
    for (ax, ay), (bx, by) in zip(ring, ring[1:] + ring[:1]):
        ax, ay, bx, by = ax * scale_x, ay * scale_y, bx * scale_x, by * scale_y
        dx, dy = bx - ax, by - ay
        length = dx * dx + dy * dy
        t = 0 if length == 0 else max(0, min(1, ((px - ax) * dx + (py - ay) * dy) / length))
        best = min(best, math.hypot(px - ax - t * dx, py - ay - t * dy))
    return best


def inside(ring, x, y):
    result = False
    for (xi, yi), (xj, yj) in zip(ring, ring[-1:] + ring[:-1]):
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            result = not result
    return result


def run(*arguments):
    completed = subprocess.run(arguments, capture_output=True, text=True, timeout=900)
    if completed.returncode != 0:
        raise AssertionError(f"{arguments[0]} exited {completed.returncode}:\n{completed.stderr}")
    return completed


def browser():
    options = Options()
    for flag in ("--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--autoplay-policy=no-user-gesture-required", "--window-size=1600,900"):
        options.add_argument(flag)
    # Chromium refuses to start as root with its sandbox on; users are not root.
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    options.set_capability("goog:loggingPrefs", {"performance": "ALL", "browser": "ALL"})
    service = Service(shutil.which("chromedriver") or "/usr/bin/chromedriver")
    return webdriver.Chrome(service=service, options=options)


def footprints_by_frame(path):
    with open(path, encoding="utf-8") as file:
        collection = json.load(file)
    rings = {}
    for feature in collection["features"]:
        geometry = feature.get("geometry")
        if geometry and geometry["type"] == "Polygon" and "frame" in feature["properties"]:
            rings[feature["properties"]["frame"]] = [tuple(p[:2]) for p in geometry["coordinates"][0][:-1]]
    return rings


class RangeHandler(http.server.SimpleHTTPRequestHandler):
    """A static file server as the usual ones are: it answers byte ranges,
    which a browser needs to seek in a video."""

    def log_message(self, *args):
        pass

    def send_head(self):
        header = self.headers.get("Range", "")
        path = self.translate_path(self.path)
        if not header.startswith("bytes=") or not os.path.isfile(path):
            return super().send_head()
        size = os.path.getsize(path)
        first, _, last = header[len("bytes="):].split(",")[0].partition("-")
        start = int(first) if first else max(0, size - int(last))
        end = min(size - 1, int(last)) if first and last else size - 1
        if start >= size:
            self.send_error(416)
            return None
        file = open(path, "rb")
        file.seek(start)
        self.send_response(206)
        self.send_header("Content-Type", self.guess_type(path))
        self.send_header("Content-Range", f"bytes {start}-{end}/{size}")
        self.send_header("Content-Length", str(end - start + 1))
        self.send_header("Accept-Ranges", "bytes")
        self.end_headers()
        self.range_left = end - start + 1
        return file

    def copyfile(self, source, destination):
        left = getattr(self, "range_left", None)
        if left is None:
            return super().copyfile(source, destination)
        while left > 0:
            chunk = source.read(min(65536, left))
            if not chunk:
                break
            destination.write(chunk)
            left -= len(chunk)


class Viewer:
    """One tool run with --viewer, and its outputs."""

    def __init__(self, name, video, extra=()):
        self.folder = os.path.join(WORK, name)
        shutil.rmtree(self.folder, ignore_errors=True)
        os.makedirs(self.folder)
        self.viewer = os.path.join(self.folder, "viewer")
        self.footprints = os.path.join(self.folder, "footprints.geojson")
        self.results = os.path.join(self.folder, "results.jsonl")
        run(TOOL, "--video", video, "--dataset", DATASET, "--viewer", self.viewer, "--footprints",
            self.footprints, "--results", self.results, "--out", os.path.join(self.folder, "overlay.mp4"),
            "--no-progress", *extra)
        self.rings = footprints_by_frame(self.footprints)

    def url(self):
        return "file://" + urllib.parse.quote(os.path.join(self.viewer, "index.html"))


def open_page(driver, url):
    driver.get(url)
    driver.set_script_timeout(60)
    driver.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        "const wait = () => (window.qvarViewer && window.qvarViewer.ready)"
        "  ? window.qvarViewer.ready.then(() => done(true)) : setTimeout(wait, 20);"
        "wait();")
    ready = driver.execute_async_script(
        "const done = arguments[arguments.length - 1]; const v = document.getElementById('video');"
        "if (v.readyState >= 2) done(true);"
        "else { v.addEventListener('loadeddata', () => done(true)); v.addEventListener('error', () => done(false)); }")
    assert ready, "the browser cannot play the viewer's video"


def seek(driver, frame):
    """Seeks to a frame (from 0) and returns what the page then shows."""
    return driver.execute_async_script(
        "const done = arguments[arguments.length - 1]; const frame = arguments[0];"
        "const v = document.getElementById('video'); const q = window.qvarViewer;"
        "v.pause();"
        "v.addEventListener('seeked', function check() {"
        "  const wait = () => q.shownFrame === frame ? done({shown: q.shownFrame,"
        "      outline: q.layers.footprint.getLatLngs()[0].map(p => [p.lng, p.lat])}) : setTimeout(wait, 10);"
        "  wait(); }, {once: true});"
        "q.seekToFrame(frame);", frame)


def requested_urls(driver):
    urls = []
    for entry in driver.get_log("performance"):
        message = json.loads(entry["message"])["message"]
        if message["method"] == "Network.requestWillBeSent":
            urls.append(message["params"]["request"]["url"])
    return urls


class ViewerInBrowser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(WORK, exist_ok=True)
        cls.sample_video = os.path.join(WORK, "sample.ts")
        run(MAKE_VIDEO, "--out", cls.sample_video, "--dataset", DATASET, "--settings", SETTINGS, "--flight", FLIGHT)
        cls.sample = Viewer("sample", cls.sample_video, ("--settings", SETTINGS))
        # A 30 frames-per-second copy: the sample flight's first 90 frames at 30 per second, smaller.
        cls.fast_video = os.path.join(WORK, "sample-30fps.ts")
        run(MAKE_VIDEO, "--out", cls.fast_video, "--dataset", DATASET, "--settings", SETTINGS, "--flight", FLIGHT,
            "--fps", "30", "--frames", "90", "--size", "640x360")
        cls.fast = Viewer("fast", cls.fast_video)
        try:
            cls.driver = browser()
        except WebDriverException as error:
            raise unittest.SkipTest(f"no headless Chromium here: {error.msg}")

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()

    def test_page_loads_nothing_from_outside_its_folder(self):
        open_page(self.driver, self.sample.url())
        self.driver.execute_script("window.qvarViewer.seekToFrame(40)")
        prefix = "file://" + urllib.parse.quote(self.sample.viewer) + "/"
        urls = requested_urls(self.driver)
        self.assertTrue(any(url.endswith("/video.mp4") for url in urls), urls)
        outside = [u for u in urls if not u.startswith(prefix) and not u.startswith(("data:", "blob:"))]
        self.assertEqual(outside, [])
        severe = [e for e in self.driver.get_log("browser") if e["level"] == "SEVERE"]
        self.assertEqual(severe, [])
        self.driver.save_screenshot(os.path.join(WORK, "viewer-sample.png"))

    def test_page_works_from_a_static_web_server(self):
        handler = functools.partial(RangeHandler, directory=self.sample.viewer)
        class Server(http.server.ThreadingHTTPServer):
            def handle_error(self, request, client_address):
                pass  # the browser drops a video's range requests as it seeks

        server = Server(("127.0.0.1", 0), handler)
        thread = threading.Thread(target=server.serve_forever, daemon=True)
        thread.start()
        try:
            open_page(self.driver, f"http://127.0.0.1:{server.server_address[1]}/index.html")
            shown = seek(self.driver, 30)
            self.assertEqual(shown["shown"], 30)
        finally:
            server.shutdown()

    def test_seeking_shows_that_frames_footprint(self):
        open_page(self.driver, self.sample.url())
        for frame in (0, 41, 71, 119):
            shown = seek(self.driver, frame)
            ring = self.sample.rings[frame + 1]
            outline = [tuple(p) for p in shown["outline"]]
            self.assertGreaterEqual(len(outline), 4)
            # the page's outline is the file's, simplified and quantised: within a metre both ways
            self.assertLess(max(distance_to_ring(p, ring) for p in outline), 1.0, frame)
            self.assertLess(max(distance_to_ring(p, outline) for p in ring), 1.0, frame)
        self.driver.save_screenshot(os.path.join(WORK, "viewer-frame-119.png"))

    def test_playing_keeps_the_footprint_on_the_frame_shown(self):
        open_page(self.driver, self.fast.url())
        self.driver.set_script_timeout(60)
        # The file's time stamps may run a few frames behind the playback
        # position (the encoder's reordering delay, taken away by the file's
        # edit list): measured here at a standing frame, apart from the page.
        delay = self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "const v = document.getElementById('video'); const fps = window.qvarViewer.meta.frameRate;"
            "v.pause(); v.currentTime = 10.5 / fps;"
            "v.requestVideoFrameCallback((now, p) => done(p.mediaTime - 10 / fps));")
        checks = self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1]; const delay = arguments[0];"
            "const v = document.getElementById('video'); const q = window.qvarViewer;"
            "const fps = q.meta.frameRate; const seen = [];"
            "const check = (now, presented) => {"
            "  const frame = Math.round((presented.mediaTime - delay) * fps);"
            "  seen.push([frame, q.shownFrame, v.paused,"
            "    JSON.stringify(q.layers.footprint.getLatLngs()[0].map(p => [p.lng, p.lat]))]);"
            "  if (seen.length >= 40 || v.ended) { v.pause(); done(seen); } else v.requestVideoFrameCallback(check);"
            "};"
            "v.currentTime = 0;"
            "v.addEventListener('seeked', () => { v.requestVideoFrameCallback(check); v.play(); }, {once: true});",
            delay)
        playing = [c for c in checks if not c[2]]
        self.assertGreaterEqual(len(playing), 20)
        for presented, shown, _, outline in playing:
            self.assertEqual(shown, presented)
            ring = self.fast.rings[presented + 1]
            points = json.loads(outline)
            self.assertLess(max(distance_to_ring(p, ring) for p in points), 1.0, presented)

    def test_clicked_pixel_lands_where_the_library_puts_it(self):
        # the library's own ground points for a 10 x 10 grid of pixels: a run
        # with zero-size target boxes at them
        frames = (10, 40, 72, 96, 110)
        pixels = [(x, y) for x in range(60, 1920, 190) for y in range(40, 1080, 106)]
        located = os.path.join(WORK, "located")
        shutil.rmtree(located, ignore_errors=True)
        os.makedirs(located)
        results = os.path.join(located, "results.jsonl")
        targets = ";".join(f"{x},{y},0,0" for x, y in pixels)
        run(TOOL, "--video", self.sample_video, "--dataset", DATASET, "--settings", SETTINGS, "--targets", targets,
            "--results", results, "--out", os.path.join(located, "overlay.mp4"), "--no-progress")
        truth = {}
        with open(results, encoding="utf-8") as file:
            for line in file:
                entry = json.loads(line)
                if entry["frame"] - 1 in frames and entry.get("targets"):
                    truth[entry["frame"] - 1] = [t["ground"] for t in entry["targets"]]
        self.assertEqual(sorted(truth), sorted(frames))
        open_page(self.driver, self.sample.url())
        video = self.driver.find_element(By.ID, "video")
        largest = {}
        for frame in frames:
            seek(self.driver, frame)
            grounds = self.driver.execute_async_script(
                "const done = arguments[arguments.length - 1]; const q = window.qvarViewer;"
                "Promise.all(arguments[1].map(([x, y]) => q.groundAtPixel(arguments[0], x, y))).then(done);",
                frame, pixels)
            largest[frame] = 0.0
            for page, ground in zip(grounds, truth[frame]):
                if ground is None:
                    self.assertIsNone(page)
                    continue
                self.assertIsNotNone(page)
                distance = metres_between(page, (ground["longitude_deg"], ground["latitude_deg"]))
                largest[frame] = max(largest[frame], distance)
                self.assertLess(distance, 2.0, frame)
            # a real click on a few of them: the page reads the pixel it lands on
            rect = self.driver.execute_script("return document.getElementById('video').getBoundingClientRect()")
            scale = min(rect["width"] / 1920, rect["height"] / 1080)
            left = (rect["width"] - 1920 * scale) / 2
            top = (rect["height"] - 1080 * scale) / 2
            for (x, y), ground in list(zip(pixels, truth[frame]))[::23]:
                offset_x = left + (x + 0.5) * scale - rect["width"] / 2
                offset_y = top + (y + 0.5) * scale - rect["height"] / 2
                ActionChains(self.driver).move_to_element_with_offset(video, offset_x, offset_y).click().perform()
                clicked = self.driver.execute_script("return window.qvarViewer.lastPixel")
                self.assertEqual(clicked["frame"], frame)
                # the driver places the click on whole screen pixels (the element's
                # centre and the offset each rounded), a screen pixel being 1 / scale
                # video pixels
                self.assertLess(abs(clicked["pixel"][0] - x), 1.5 / scale + 0.5)
                self.assertLess(abs(clicked["pixel"][1] - y), 1.5 / scale + 0.5)
                if ground is None:
                    self.assertIsNone(clicked["ground"])
                else:
                    self.assertLess(metres_between(clicked["ground"], (ground["longitude_deg"], ground["latitude_deg"])),
                                    2.0 + 2.0 / scale)
        print("largest distance of a pixel's ground point from the library's, per frame: " +
              ", ".join(f"{frame + 1}: {distance:.3f} m" for frame, distance in largest.items()))

    def test_map_click_lists_the_frames_that_saw_the_point(self):
        open_page(self.driver, self.sample.url())
        expected = sorted(frame - 1 for frame, ring in self.sample.rings.items() if inside(ring, *TOWN_CENTRE))
        self.assertGreater(len(expected), 0)
        point = self.driver.execute_script(
            "const p = window.qvarViewer.map.latLngToContainerPoint([arguments[1], arguments[0]]);"
            "const r = document.getElementById('map').getBoundingClientRect();"
            "return [p.x - r.width / 2, p.y - r.height / 2];", *TOWN_CENTRE)
        self.driver.execute_script("window.qvarViewer.lastQuery = null")
        ActionChains(self.driver).move_to_element_with_offset(
            self.driver.find_element(By.ID, "map"), point[0], point[1]).click().perform()
        query = self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "const wait = () => window.qvarViewer.lastQuery ? done(window.qvarViewer.lastQuery) : setTimeout(wait, 20);"
            "wait();")
        # the click lands on a screen pixel near the centre: frames whose outline passes within
        # that pixel's size of it may differ; every other frame must agree
        metres_per_pixel = self.driver.execute_script(
            "const m = window.qvarViewer.map; const c = m.getCenter();"
            "const p = m.latLngToContainerPoint(c); return m.distance(c, m.containerPointToLatLng([p.x + 1, p.y]));")
        clicked = (query["lon"], query["lat"])
        self.assertLess(metres_between(clicked, TOWN_CENTRE), 2 * metres_per_pixel)
        exact = sorted(frame - 1 for frame, ring in self.sample.rings.items() if inside(ring, *clicked))
        self.assertEqual(query["frames"], exact)
        self.assertEqual(self.driver.execute_script("return window.qvarViewer.shownFrame"), exact[0])
        self.driver.save_screenshot(os.path.join(WORK, "viewer-map-click.png"))

    def test_refused_frames_are_marked_on_the_timeline(self):
        open_page(self.driver, self.sample.url())
        statuses = self.driver.execute_script("return Array.from(window.qvarViewer.index.status)")
        refused = []
        with open(self.sample.results, encoding="utf-8") as file:
            for line in file:
                entry = json.loads(line)
                if entry["status"] == "refused":
                    refused.append(entry["frame"] - 1)
        self.assertGreater(len(refused), 0)
        self.assertEqual([i for i, s in enumerate(statuses) if s == 1], refused)


if __name__ == "__main__":
    unittest.main(verbosity=2)
