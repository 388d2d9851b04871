"""The Debian package on a clean Debian 12, and scripts/run.sh's packages.

  chroot_test.py install SOURCE_DIR BUILD_DIR CPACK
      makes the .deb, installs it with apt-get into a fresh chroot (only its
      Depends come along, no Recommends), checks that every library the
      programs need is there, starts mervok2 from the Exec line of its
      installed desktop entry under Xvfb in a lab namespace and sees its
      window, then purges the package.
  chroot_test.py run-deps SOURCE_DIR
      installs only `install-deps.sh run`'s packages into a fresh chroot and
      runs scripts/run.sh there on a copy of the tree: it must build
      mervok2 and start it (in a lab namespace, under Xvfb).

Needs root, mmdebstrap and the machine's apt mirror (the base system is
cached under build/chroot-cache)."""
import configparser
import os
import shlex
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from debian_chroot import Chroot  # noqa: E402
from lab import Lab, until  # noqa: E402
import xserver  # noqa: E402

MODE = sys.argv[1] if len(sys.argv) > 1 else ""
ARGS = sys.argv[2:]
DESKTOP = "/usr/share/applications/org.example.Mervok.desktop"


def desktop_entry(path):
    d = configparser.ConfigParser(interpolation=None)
    d.optionxform = str
    d.read(path)
    return d["Desktop Entry"]


def mapped_windows(display):
    """(WM_CLASS, title) of every viewable top-level window of DISPLAY."""
    from Xlib import X, display as xdisplay
    d = xdisplay.Display(display)
    try:
        out = []
        for w in d.screen().root.query_tree().children:
            try:
                if w.get_attributes().map_state != X.IsViewable:
                    continue
                out.append((w.get_wm_class(), w.get_wm_name()))
            except Exception:  # gone meanwhile
                pass
        return out
    finally:
        d.close()


class Desktop:
    """An Xvfb whose socket the chroot sees, and a one-host lab to run in:
    the program's empty host list broadcasts only on the lab's bridge."""

    def __init__(self, chroot, tag):
        self.xvfb, self.display = xserver.start_xvfb()
        chroot.bind("/tmp/.X11-unix", "/tmp/.X11-unix")
        self.lab = Lab("mvdeb%s%d" % (tag, os.getpid()), 1)
        self.netns = self.lab.host(1)

    def env(self):
        return {"DISPLAY": self.display, "HOME": "/tmp/home", "XDG_RUNTIME_DIR": "/tmp/xdg",
                "USER": "tester"}

    def wait_window(self, proc, wm_class, timeout=60):
        def seen():
            if proc.poll() is not None:
                return "ended"
            return [w for w in mapped_windows(self.display) if w[0] and wm_class in w[0]]
        return until(seen, timeout=timeout, step=0.2)

    def screenshot(self, path):
        subprocess.run(["import", "-display", self.display, "-window", "root", path],
                       capture_output=True, timeout=30)

    def close(self):
        self.lab.down()
        xserver.end(self.xvfb)


def stop(proc):
    xserver.end(proc, wait=10)


@unittest.skipUnless(MODE == "install", "install mode")
class PackageInCleanDebian(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.source, cls.build, cls.cpack = ARGS
        cls.tmp = tempfile.mkdtemp(prefix="mervok-deb-chroot-")
        cls.log = open(os.path.join(cls.build, "package-chroot.log"), "w")
        start = time.monotonic()
        r = subprocess.run([cls.cpack, "--config", os.path.join(cls.build, "CPackConfig.cmake"),
                            "-B", cls.tmp], capture_output=True, text=True, timeout=300)
        assert r.returncode == 0, r.stdout + r.stderr
        deb = [f for f in os.listdir(cls.tmp) if f.endswith(".deb")]
        assert len(deb) == 1, deb
        cls.chroot = Chroot(cls.source, cls.log)
        os.makedirs(cls.chroot.path("/tmp/pkg"))
        os.rename(os.path.join(cls.tmp, deb[0]), cls.chroot.path("/tmp/pkg/" + deb[0]))
        # As a user installs a downloaded package: apt finds its Depends.
        cls.rc, cls.out = cls.chroot.run(
            "export DEBIAN_FRONTEND=noninteractive; apt-get update -qq && "
            "apt-get install -y -q --no-install-recommends /tmp/pkg/%s" % deb[0], timeout=900)
        cls.log.write("setup took %.1fs\n" % (time.monotonic() - start))

    @classmethod
    def tearDownClass(cls):
        cls.chroot.remove()
        cls.log.close()
        subprocess.run(["rm", "-rf", cls.tmp])

    def test_1_apt_installs_it_with_its_depends(self):
        self.assertEqual(0, self.rc, self.out[-3000:])
        rc, out = self.chroot.run("dpkg-query -W -f='${Status}' mervok")
        self.assertEqual("install ok installed", out.strip())

    def test_2_every_library_the_programs_need_is_installed(self):
        for prog in ("/usr/bin/mervok2", "/usr/bin/mervok-cli",
                     "/usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqxcb.so"):
            with self.subTest(program=prog):
                rc, out = self.chroot.run("ldd " + prog)
                self.assertEqual(0, rc, out)
                self.assertNotIn("not found", out)

    def test_3_mervok2_starts_from_its_installed_desktop_entry(self):
        entry = desktop_entry(self.chroot.path(DESKTOP))
        # The field codes (%f, %u...) stand for files a launcher would pass.
        argv = [a for a in shlex.split(entry["Exec"]) if not a.startswith("%")]
        desk = Desktop(self.chroot, "i")
        proc = None
        out_path = os.path.join(self.build, "package-chroot-mervok2.log")

        def said():
            with open(out_path, errors="replace") as f:
                return f.read()[-3000:]
        try:
            with open(out_path, "w") as out:
                proc = self.chroot.spawn(
                    "mkdir -p /tmp/home && mkdir -m 700 -p /tmp/xdg && exec " + shlex.join(argv),
                    netns=desk.netns, env=desk.env(), stdout=out, stderr=subprocess.STDOUT)
            # A first start on a loaded machine: fontconfig builds its cache.
            seen = desk.wait_window(proc, entry["StartupWMClass"], timeout=180)
            desk.screenshot(os.path.join(self.build, "package-chroot-mervok2.png"))
            self.assertNotEqual("ended", seen, "mervok2 ended: " + said())
            self.assertTrue(seen, "no window of class %s: %r\n%s" % (
                entry["StartupWMClass"], mapped_windows(desk.display), said()))
            # The first start writes the settings where the manual page says.
            ini = self.chroot.path("/tmp/home/.config/mervok/mervok.ini")
            self.assertTrue(until(lambda: os.path.exists(ini), timeout=60),
                            "no settings file written: " + said())
        finally:
            stop(proc)
            desk.close()

    def test_4_purge_leaves_no_file_behind(self):
        rc, files = self.chroot.run("dpkg-query -L mervok")
        self.assertEqual(0, rc, files)
        rc, out = self.chroot.run("DEBIAN_FRONTEND=noninteractive apt-get purge -y -q mervok")
        self.assertEqual(0, rc, out)
        left = [f for f in files.split() if f.startswith("/usr/") and
                os.path.isfile(self.chroot.path(f))]
        self.assertEqual([], left)


@unittest.skipUnless(MODE == "run-deps", "run-deps mode")
class RunScriptPackages(unittest.TestCase):
    def test_run_sh_builds_and_starts_mervok2_with_only_its_packages(self):
        source = ARGS[0]
        os.makedirs(os.path.join(source, "build"), exist_ok=True)
        log = open(os.path.join(source, "build", "chroot-run-deps.log"), "w")
        chroot = Chroot(source, log)
        desk = None
        proc = None
        try:
            # The tree as git has it, no build output.
            files = subprocess.run(["git", "-C", source, "ls-files", "-z", "--cached", "--others",
                                    "--exclude-standard"], capture_output=True, check=True).stdout
            os.makedirs(chroot.path("/src"))
            with open(chroot.path("/tmp/src.tar"), "wb") as tar:
                subprocess.run(["tar", "-C", source, "--null", "-T", "-", "-cf", "-"],
                               input=files, stdout=tar, check=True)
            subprocess.run(["tar", "-C", chroot.path("/src"), "-xf", chroot.path("/tmp/src.tar")],
                           check=True)
            start = time.monotonic()
            rc, out = chroot.run("bash /src/scripts/install-deps.sh run", timeout=1200)
            log.write("install-deps.sh run took %.1fs\n" % (time.monotonic() - start))
            self.assertEqual(0, rc, out[-3000:])
            # run.sh itself, in the lab: its install step finds nothing missing,
            # then it builds and starts mervok2.
            desk = Desktop(chroot, "r")
            start = time.monotonic()
            proc = chroot.spawn("mkdir -p /tmp/home && mkdir -m 700 -p /tmp/xdg && "
                                "exec bash /src/scripts/run.sh", netns=desk.netns, env=desk.env(),
                                stdout=log, stderr=subprocess.STDOUT)
            seen = desk.wait_window(proc, "mervok2", timeout=1500)
            log.write("run.sh to the window took %.1fs\n" % (time.monotonic() - start))
            self.assertNotEqual("ended", seen, "run.sh ended, see build/chroot-run-deps.log")
            self.assertTrue(seen, "no mervok2 window")
        finally:
            stop(proc)
            if desk:
                desk.close()
            chroot.remove()
            log.close()


if __name__ == "__main__":
    if MODE not in ("install", "run-deps"):
        sys.exit(__doc__)
    unittest.main(argv=sys.argv[:1], verbosity=2)
