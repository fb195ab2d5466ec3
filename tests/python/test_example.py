"""examples/python/overlay.py draws frame 72 of the sample into a PNG: the
image has the frame's size and the dataset's lines where the engine puts them."""

import importlib.util
import os
import subprocess
import sys
import unittest

import numpy as np

import qv_ar_engine
import support

EXAMPLE = os.path.join(support.SOURCE_DIR, "examples", "python", "overlay.py")


@unittest.skipIf(importlib.util.find_spec("cv2") is None, "OpenCV's Python module is not installed")
class OverlayExampleTest(unittest.TestCase):
    def test_frame_72_becomes_a_png_with_the_engines_lines(self):
        import cv2

        out = os.path.join(support.tmp_dir(), "example-frame-72.png")
        if os.path.exists(out):
            os.remove(out)
        subprocess.run([sys.executable, EXAMPLE, "--frame", "72", "--out", out], check=True,
                       capture_output=True, env=dict(os.environ), timeout=120)
        image = cv2.imread(out, cv2.IMREAD_COLOR)
        self.assertIsNotNone(image)
        self.assertEqual(image.shape, (support.HEIGHT, support.WIDTH, 3))

        support.quiet()
        engine = qv_ar_engine.create_2d_ar_engine(support.DATASET, support.SETTINGS)
        engine.set_zone_widths(support.ZONE_WIDTH_A, support.ZONE_WIDTH_B)
        engine.start(True)
        for record in support.flight_records()[:72]:
            _, overlay, _ = engine.frame_process(True, support.WIDTH, support.HEIGHT, record)
        vertices = np.concatenate([line for line in overlay.lines if len(line)])
        inside = vertices[(vertices[:, 0] >= 0) & (vertices[:, 0] < support.WIDTH)
                          & (vertices[:, 1] >= 0) & (vertices[:, 1] < support.HEIGHT)]
        self.assertGreater(len(inside), 10)
        colours = image[inside[:, 1], inside[:, 0]]
        # Lines are drawn last among the polylines, in cyan (BGR 255, 255, 0);
        # a vertex may be covered by a point feature's red dot.
        cyan = (colours == (255, 255, 0)).all(axis=1)
        self.assertGreater(cyan.mean(), 0.9)


if __name__ == "__main__":
    unittest.main()
