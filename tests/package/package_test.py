"""What a user gets from `cmake --install` and from CPack.

  package_test.py native BUILD_DIR CMAKE CPACK
      installs the native tree into a temporary prefix and checks the files a
      desktop and man look for, runs the installed programs (each in a network
      namespace of its own that has only loopback), and checks the Debian
      package: its files, its declared dependencies and an install into a
      temporary dpkg root.
  package_test.py windows BUILD_DIR CPACK OBJDUMP
      checks the ZIP of the Windows tree.
"""
import configparser
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET
import zipfile

MODE = sys.argv[1] if len(sys.argv) > 1 else ""
ARGS = sys.argv[2:]
PNG_SIZES = [16, 22, 24, 32, 48, 64, 128, 256]
TOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def run(*args, **kw):
    kw.setdefault("capture_output", True)
    kw.setdefault("text", True)
    kw.setdefault("timeout", 120)
    return subprocess.run(list(args), **kw)


def files_under(root):
    out = set()
    for d, _, names in os.walk(root):
        for n in names:
            out.add(os.path.relpath(os.path.join(d, n), root))
    return out


def read_ini(path):
    """Section -> [(key, value)] of a Mervok INI file, comments left out."""
    sections, cur = {}, None
    with open(path, "rb") as f:
        for raw in f.read().decode("latin-1").splitlines():
            line = raw.strip()
            if not line or line[0] in ";#":
                continue
            if line.startswith("[") and line.endswith("]"):
                cur = line[1:-1]
                sections.setdefault(cur, [])
            elif "=" in line:
                k, v = line.split("=", 1)
                sections.setdefault(cur, []).append((k, v))
    return sections


def in_private_net(argv):
    """ARGV to run in a new network namespace with only loopback up."""
    return ["unshare", "--net", "sh", "-c", 'ip link set lo up && exec "$@"', "sh"] + argv


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n" and head[12:16] == b"IHDR", path
    return struct.unpack(">II", head[16:24])


@unittest.skipUnless(MODE == "native", "native tree")
class NativeInstall(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.build, cls.cmake, cls.cpack = ARGS
        cls.tmp = tempfile.mkdtemp(prefix="mervok-pkg-")
        cls.prefix = os.path.join(cls.tmp, "prefix")
        r = run(cls.cmake, "--install", cls.build, "--prefix", cls.prefix)
        assert r.returncode == 0, r.stdout + r.stderr
        cls.installed = files_under(cls.prefix)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def p(self, rel):
        return os.path.join(self.prefix, rel)

    def test_programs_and_data_files_are_where_a_desktop_looks(self):
        want = {"bin/mervok2", "bin/mervok-cli", "share/applications/mervok2.desktop",
                "share/icons/hicolor/scalable/apps/mervok2.svg",
                "share/man/man1/mervok2.1.gz", "share/man/man1/mervok-cli.1.gz",
                "share/doc/mervok/README.md", "share/doc/mervok/examples/mervok.ini"}
        want |= {"share/icons/hicolor/%dx%d/apps/mervok2.png" % (s, s) for s in PNG_SIZES}
        self.assertEqual(set(), want - self.installed, "missing from the install")
        # Nothing else: no test program, library or stray file.
        self.assertEqual(set(), self.installed - want, "installed but not expected")
        for prog in ("bin/mervok2", "bin/mervok-cli"):
            self.assertTrue(os.access(self.p(prog), os.X_OK), prog)

    def test_desktop_entry_is_valid_and_names_what_is_installed(self):
        entry = self.p("share/applications/mervok2.desktop")
        r = run("desktop-file-validate", entry)
        self.assertEqual(0, r.returncode, r.stdout + r.stderr)
        self.assertEqual("", (r.stdout + r.stderr).strip(), "warnings or hints")
        d = configparser.ConfigParser(interpolation=None)
        d.optionxform = str
        d.read(entry)
        e = d["Desktop Entry"]
        self.assertEqual("Application", e["Type"])
        self.assertEqual("false", e["Terminal"])
        exe = e["Exec"].split()[0]
        self.assertIn("bin/" + exe, self.installed)
        self.assertIn("share/icons/hicolor/scalable/apps/%s.svg" % e["Icon"], self.installed)

    def test_icons_have_the_size_of_their_folder(self):
        for s in PNG_SIZES:
            with self.subTest(size=s):
                self.assertEqual((s, s), png_size(self.p("share/icons/hicolor/%dx%d/apps/mervok2.png"
                                                         % (s, s))))
        svg = ET.parse(self.p("share/icons/hicolor/scalable/apps/mervok2.svg")).getroot()
        self.assertEqual("{http://www.w3.org/2000/svg}svg", svg.tag)
        self.assertTrue(svg.get("viewBox"), "a scalable icon needs a viewBox")

    def test_manual_pages_render_without_warnings(self):
        for name in ("mervok2", "mervok-cli"):
            with self.subTest(page=name):
                env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8", MAN_KEEP_FORMATTING="")
                r = run("man", "--warnings", "-l", self.p("share/man/man1/%s.1.gz" % name),
                        env=env)
                self.assertEqual(0, r.returncode, r.stderr)
                self.assertEqual("", r.stderr.strip(), "groff warnings")
                text = r.stdout
                self.assertRegex(text, r"(?m)^NAME\n\s+%s - " % re.escape(name))
                for section in ("SYNOPSIS", "DESCRIPTION", "OPTIONS", "FILES"):
                    self.assertRegex(text, "(?m)^%s$" % section)

    def test_sample_settings_are_read_and_written_back_unchanged(self):
        # The installed console peer loads a copy of the sample and saves it;
        # beside it, an empty file shows every key the program writes itself.
        # Each key of the sample must be one of those (a misspelt key would be
        # ignored) and keep its value (one out of its limits would be mended).
        work = os.path.join(self.tmp, "ini")
        os.makedirs(work, exist_ok=True)
        sample = os.path.join(work, "sample.ini")
        empty = os.path.join(work, "empty.ini")
        shutil.copy(self.p("share/doc/mervok/examples/mervok.ini"), sample)
        open(empty, "wb").close()
        for path in (sample, empty):
            r = run(*in_private_net([self.p("bin/mervok-cli"), "-f", path]), input="/quit\n",
                    timeout=30)
            self.assertEqual(0, r.returncode, r.stdout + r.stderr)
        written = read_ini(empty)
        before = read_ini(self.p("share/doc/mervok/examples/mervok.ini"))
        after = read_ini(sample)
        for section, pairs in before.items():
            own_keys = {k for k, _ in written.get(section, [])}
            for key, value in pairs:
                with self.subTest(key="[%s] %s" % (section, key)):
                    self.assertIn(key, own_keys, "not a key the program writes")
                    self.assertEqual([value], [v for k, v in after[section] if k == key])

    def test_installed_mervok2_starts_from_its_desktop_entry(self):
        # As a menu starts it: the Exec line found on PATH, a fresh home, so
        # the first start makes ~/.config/mervok/mervok.ini. Offscreen: no
        # display of its own here. The empty host list broadcasts nowhere in
        # a namespace with only loopback.
        home = os.path.join(self.tmp, "home")
        runtime = os.path.join(self.tmp, "run")
        os.makedirs(home)
        os.makedirs(runtime, mode=0o700)
        env = {"PATH": self.p("bin") + ":/usr/bin:/bin", "HOME": home,
               "XDG_RUNTIME_DIR": runtime, "QT_QPA_PLATFORM": "offscreen", "LANG": "C.UTF-8"}
        d = configparser.ConfigParser(interpolation=None)
        d.read(self.p("share/applications/mervok2.desktop"))
        argv = [a for a in d["Desktop Entry"]["Exec"].split() if not a.startswith("%")]
        log = open(os.path.join(self.tmp, "mervok2.log"), "w+")
        proc = subprocess.Popen(in_private_net(argv), env=env, stdout=log, stderr=subprocess.STDOUT,
                                start_new_session=True)
        ini = os.path.join(home, ".config/mervok/mervok.ini")
        try:
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline and not os.path.exists(ini) and proc.poll() is None:
                time.sleep(0.1)
            time.sleep(1)  # past the first apply
            log.seek(0)
            self.assertIsNone(proc.poll(), "mervok2 ended: " + log.read())
            self.assertTrue(os.path.exists(ini), "no settings file at " + ini)
        finally:
            if proc.poll() is None:
                os.killpg(proc.pid, signal.SIGTERM)
                try:
                    proc.wait(10)
                except subprocess.TimeoutExpired:
                    os.killpg(proc.pid, signal.SIGKILL)
                    proc.wait()
            log.close()


@unittest.skipUnless(MODE == "native", "native tree")
class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.build, cls.cmake, cls.cpack = ARGS
        cls.tmp = tempfile.mkdtemp(prefix="mervok-deb-")
        r = run(cls.cpack, "--config", os.path.join(cls.build, "CPackConfig.cmake"),
                "-B", cls.tmp, timeout=240)
        assert r.returncode == 0, r.stdout + r.stderr
        debs = [f for f in os.listdir(cls.tmp) if f.endswith(".deb")]
        assert len(debs) == 1, debs
        cls.deb = os.path.join(cls.tmp, debs[0])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def field(self, name):
        r = run("dpkg-deb", "-f", self.deb, name)
        self.assertEqual(0, r.returncode, r.stderr)
        return r.stdout.strip()

    def contents(self):
        r = run("dpkg-deb", "-c", self.deb)
        self.assertEqual(0, r.returncode, r.stderr)
        return {line.split()[-1][2:] for line in r.stdout.splitlines() if not line.endswith("/")}

    def test_control_file(self):
        self.assertEqual("mervok", self.field("Package"))
        arch = run("dpkg", "--print-architecture").stdout.strip()
        self.assertEqual(arch, self.field("Architecture"))
        self.assertTrue(self.field("Version").startswith("2.3"))
        self.assertTrue(self.field("Maintainer"))
        desc = self.field("Description").splitlines()
        self.assertGreater(len(desc), 1, "an extended description")
        self.assertTrue(all(len(line) < 80 for line in desc), desc)

    def test_depends_names_the_package_of_every_linked_library(self):
        depends = {re.sub(r"\s*\(.*\)", "", d).strip()
                   for d in self.field("Depends").split(",")}
        # The libraries the built programs link directly, found as this system
        # resolves them; the packages of those pull in the rest.
        for prog in ("ui_pm/mervok2", "cli/mervok-cli"):
            exe = os.path.join(self.build, prog)
            r = run("ldd", exe)
            self.assertEqual(0, r.returncode, r.stderr)
            found = dict(re.findall(r"^\s*(\S+) => (/\S+)", r.stdout, re.M))
            needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(\S+)\]",
                                run("readelf", "-d", exe).stdout)
            self.assertTrue(needed)
            for lib in needed:
                with self.subTest(program=prog, library=lib):
                    self.assertIn(lib, found, "not resolved")
                    owner = run("dpkg", "-S", os.path.realpath(found[lib]))
                    if owner.returncode != 0:  # a merged /usr: the path dpkg knows
                        owner = run("dpkg", "-S", found[lib])
                    self.assertEqual(0, owner.returncode, "no package has " + found[lib])
                    self.assertIn(owner.stdout.split(":")[0], depends)

    def test_holds_what_cmake_installs_under_usr(self):
        tmp = tempfile.mkdtemp(prefix="mervok-usr-", dir=self.tmp)
        r = run(self.cmake, "--install", self.build, "--prefix", os.path.join(tmp, "usr"))
        self.assertEqual(0, r.returncode, r.stderr)
        self.assertEqual(files_under(tmp), self.contents())

    def test_installs_into_an_empty_dpkg_root_and_removes_cleanly(self):
        # Never this machine's root: a database of its own in a temporary
        # folder. No other package is there, so the dependencies are waived.
        root = os.path.join(self.tmp, "root")
        admin = os.path.join(root, "var/lib/dpkg")
        for d in ("info", "updates", "triggers"):
            os.makedirs(os.path.join(admin, d))
        open(os.path.join(admin, "status"), "w").close()
        dpkg = ["dpkg", "--root=" + root, "--admindir=" + admin, "--force-depends",
                "--force-script-chrootless"]
        r = run(*dpkg, "-i", self.deb)
        self.assertEqual(0, r.returncode, r.stdout + r.stderr)
        r = run(*dpkg, "-s", "mervok")
        self.assertIn("Status: install ok installed", r.stdout)
        for f in ("usr/bin/mervok2", "usr/bin/mervok-cli", "usr/share/applications/mervok2.desktop"):
            self.assertTrue(os.path.isfile(os.path.join(root, f)), f)
        r = run(*dpkg, "-r", "mervok")
        self.assertEqual(0, r.returncode, r.stdout + r.stderr)
        self.assertEqual(set(), {f for f in files_under(root) if f.startswith("usr/")})


@unittest.skipUnless(MODE == "windows", "Windows tree")
class WindowsZip(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.build, cls.cpack, cls.objdump = ARGS
        cls.tmp = tempfile.mkdtemp(prefix="mervok-zip-")
        r = run(cls.cpack, "--config", os.path.join(cls.build, "CPackConfig.cmake"),
                "-B", cls.tmp, timeout=240)
        assert r.returncode == 0, r.stdout + r.stderr
        zips = [f for f in os.listdir(cls.tmp) if f.endswith(".zip")]
        assert len(zips) == 1, zips
        cls.zip = zipfile.ZipFile(os.path.join(cls.tmp, zips[0]))
        cls.top = zips[0][:-4]

    @classmethod
    def tearDownClass(cls):
        cls.zip.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def member(self, name):
        return self.zip.read(self.top + "/" + name)

    def test_one_folder_with_the_programs_the_sample_and_the_readme(self):
        names = ["Mervok.exe", "mervok-cli.exe", "mervok-sample.ini", "README.txt"]
        if os.path.exists(os.path.join(TOP, "LICENSE")):
            names.append("LICENSE.txt")
        self.assertEqual({self.top + "/" + n for n in names},
                         {i.filename for i in self.zip.infolist() if not i.is_dir()})

    def test_programs_are_32_bit_and_need_only_system_dlls(self):
        # (name, subsystem): 2 a window program, 3 a console one.
        for name, subsystem in (("Mervok.exe", 2), ("mervok-cli.exe", 3)):
            with self.subTest(program=name):
                data = self.member(name)
                self.assertEqual(b"MZ", data[:2])
                pe = struct.unpack_from("<I", data, 0x3C)[0]
                self.assertEqual(b"PE\0\0", data[pe:pe + 4])
                self.assertEqual(0x14C, struct.unpack_from("<H", data, pe + 4)[0], "i386")
                self.assertEqual(subsystem, struct.unpack_from("<H", data, pe + 24 + 68)[0])
                path = os.path.join(self.tmp, name)
                with open(path, "wb") as f:
                    f.write(data)
                r = run(self.objdump, "-p", path)
                self.assertEqual(0, r.returncode, r.stderr)
                dlls = {d.lower() for d in re.findall(r"DLL Name: (\S+)", r.stdout)}
                self.assertIn("kernel32.dll", dlls)
                # A MinGW runtime DLL (libstdc++-6, libgcc_s, libwinpthread-1)
                # would have to travel with the exe; it is linked in instead.
                self.assertEqual(set(), {d for d in dlls if d.startswith("lib")})

    def test_texts_have_windows_line_ends(self):
        # Byte for byte but the line ends (and the README's version): nothing
        # else of the text taken for a variable on the way.
        version = re.match(r"mervok-([0-9.]+)-win32$", self.top).group(1).encode()
        texts = [("packaging/mervok.ini", "mervok-sample.ini"),
                 ("packaging/README-windows.txt", "README.txt")]
        if os.path.exists(os.path.join(TOP, "LICENSE")):
            texts.append(("LICENSE", "LICENSE.txt"))
        for source, name in texts:
            with self.subTest(file=name):
                with open(os.path.join(TOP, source), "rb") as f:
                    want = f.read().replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
                self.assertEqual(want.replace(b"@PROJECT_VERSION@", version), self.member(name))

    def test_readme_is_plain_text_for_notepad(self):
        # Any code page shows ASCII; Notepad wraps nothing and CR LF ends
        # every line, the last one too.
        text = self.member("README.txt")
        self.assertTrue(all(b < 0x80 for b in text), "not ASCII")
        self.assertNotIn(b"@", text.replace(b"mervok@", b""), "a variable left unfilled")
        self.assertTrue(text.endswith(b"\r\n"))
        self.assertEqual(text.count(b"\n"), text.count(b"\r\n"), "a bare LF")
        self.assertEqual(text.count(b"\r"), text.count(b"\r\n"), "a bare CR")
        lines = text.decode("ascii").split("\r\n")
        self.assertEqual([], [l for l in lines if len(l) > 78 or "\t" in l])
        self.assertTrue(lines[0].startswith("Mervok 2.3 for Windows"), lines[0])
        self.assertEqual(len(lines[0]), len(lines[1]), "the title's underline")
        # What a Windows user needs before the first message.
        for words in ("Mervok.exe", "mervok-cli.exe", "firewall", "UDP and TCP port 27777",
                      "mervok.ini beside Mervok.exe", "-f", "LICENSE.txt", "MIT License"):
            self.assertIn(words, text.decode("ascii"))


if __name__ == "__main__":
    if MODE not in ("native", "windows"):
        sys.exit(__doc__)
    unittest.main(argv=sys.argv[:1], verbosity=2)
