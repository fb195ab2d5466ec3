"""cmake --install puts the package under the prefix where Debian's Python
finds it with PYTHONPATH, and the installed module loads the installed
library."""

import os
import shutil
import subprocess
import sys
import textwrap
import unittest

import support


@unittest.skipUnless(os.environ.get("QVAR_BUILD_DIR") and os.environ.get("QVAR_CMAKE"), "build folder not given")
class InstalledModuleTest(unittest.TestCase):
    def test_installed_package_imports_and_uses_the_installed_library(self):
        prefix = os.path.join(support.tmp_dir(), "installed-prefix")
        shutil.rmtree(prefix, ignore_errors=True)
        # CMake itself is no sanitized program: it runs without a preloaded runtime.
        cmake_environment = {key: value for key, value in os.environ.items() if key != "LD_PRELOAD"}
        subprocess.run([os.environ["QVAR_CMAKE"], "--install", os.environ["QVAR_BUILD_DIR"], "--prefix", prefix],
                       check=True, stdout=subprocess.DEVNULL, env=cmake_environment)
        packages = os.path.join(prefix, os.environ.get("QVAR_PYTHON_INSTALL_DIR", "lib/python3/dist-packages"))
        script = textwrap.dedent(f"""
            import qv_ar_engine
            qv_ar_engine.set_diagnostics("silent")
            engine = qv_ar_engine.create_marker_engine({support.SETTINGS!r})
            print(qv_ar_engine.__file__)
            with open("/proc/self/maps") as maps:
                print("\\n".join(sorted({{line.split()[-1] for line in maps if "libqv_ar_engine" in line}})))
        """)
        environment = {key: value for key, value in os.environ.items()
                       if key not in ("PYTHONPATH", "LD_LIBRARY_PATH")}
        environment["PYTHONPATH"] = packages
        result = subprocess.run([sys.executable, "-c", script], check=True, capture_output=True, text=True,
                                env=environment, cwd=prefix, timeout=120)
        module_file, *libraries = result.stdout.split()
        self.assertTrue(os.path.realpath(module_file).startswith(os.path.realpath(packages)), module_file)
        self.assertTrue(libraries)
        for library in libraries:
            self.assertTrue(os.path.realpath(library).startswith(os.path.realpath(prefix)), library)
        for stub in ("_core.pyi", "py.typed"):
            self.assertTrue(os.path.exists(os.path.join(packages, "qv_ar_engine", stub)), stub)


if __name__ == "__main__":
    unittest.main()
