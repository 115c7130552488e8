#!/usr/bin/env python3
# SPDX-License-Identifier: AGPL-3.0-or-later
"""The third-party notices of a build, made from Debian's copyright files of exactly what it took.

    notices.py linux BUILD DEPS OUT [options]
        The Linux build in BUILD, linked with the prefix DEPS of scripts/linux-deps.sh: writes
        OUT/licencias/ (a copyright file per library and resumen.txt) and OUT/copyright, the Debian
        package's machine-readable copyright file.
    notices.py windows BUILD DEPS OUT [--data FILE]... [options]
        The Windows build in BUILD with the prefix DEPS of scripts/windows-deps.sh: writes the folder OUT,
        licencias/ beside brisvane.exe. FILE are the system's files copied into the program folder.
    notices.py check linux|windows BUILD DEPS NOTICES [--programs DIR] [--data FILE]...
        Checks that NOTICES, a licencias folder as shipped, holds the notice of every library linked into
        the programs, of every Debian package whose headers were compiled into them and of the data files.

What a build took is read from the build itself: the linker's record of the archives and objects each
program was linked from (BUILD/link-deps/<program>.d, written by --dependency-file), the shared libraries
each program needs (its NEEDED entries, found as the dynamic loader finds them), the fonts that MuPDF
carries, and the data files. A file of DEPS belongs to the Debian source package it was built from
(PREFIX_SOURCES), in the version DEPS/VERSIONS gives, and its notice is that source package's copyright
file, kept beside DEPS in sources/; any other file belongs to the installed Debian package that holds it,
and its notice is /usr/share/doc/<package>/copyright. The texts are copied as Debian ships them, never
written here. Header-only libraries leave no trace in a link: the generator takes them from HEADER_ONLY,
and the check finds every Debian package whose headers the programs' objects included (Ninja's record of
the compiler's dependencies), so that one missing from HEADER_ONLY fails it.
"""
import argparse
import io
import os
import pathlib
import re
import subprocess
import sys
import tarfile
import textwrap
import urllib.parse

LINUX_PROGRAMS = ["brisvane", "brisvane_window.so", "libbrisvane_mupdf.so"]
WINDOWS_PROGRAMS = ["brisvane.exe", "brisvane.com", "brisvane_window.dll"]

# Files of the prefixes (their paths below the prefix) and the Debian source package each was built from,
# as scripts/windows-deps.sh and scripts/linux-deps.sh lay them out. A file of a prefix that no entry
# names stops the generator: a library added to a prefix must be added here.
PREFIX_SOURCES = [
    (r"qt/", "qt6-base"),
    (r"lib/libmupdf(-third)?\.a$|include/mupdf/", "mupdf"),
    (r"lib/libqpdf\.a$|include/qpdf/", "qpdf"),
    (r"lib/libtesseract[^/]*\.a$|include/tesseract/", "tesseract"),
    (r"lib/libleptonica[^/]*\.a$|include/leptonica/", "leptonlib"),
    (r"lib/libfreetype\.a$|include/freetype2/", "freetype"),
    (r"lib/libharfbuzz[^/]*\.a$|include/harfbuzz/", "harfbuzz"),
    (r"lib/libopenjp2\.a$|include/openjpeg-", "openjpeg2"),
    (r"lib/libjbig2dec\.a$|include/jbig2\.h$", "jbig2dec"),
    (r"lib/libjpeg\.a$|include/(jpeglib|jerror|jmorecfg|jconfig)\.h$", "libjpeg-turbo"),
    (r"lib/libpng16\.a$|include/(png|pngconf|pnglibconf)\.h$|include/libpng16/", "libpng1.6"),
    (r"lib/libz\.a$|include/(zlib|zconf)\.h$", "zlib"),
    (r"lib/libmimalloc[^/]*\.a$|include/mimalloc", "mimalloc"),
]

# Libraries made of headers only, compiled into the programs: nlohmann-json (the settings and the update
# manifest), CLI11 (the command line). The Windows build takes the build machine's copies too.
HEADER_ONLY = ["nlohmann-json3-dev", "libcli11-dev"]
# On Linux Qt's GUI headers (the private ones the window placement uses among them) include the OpenGL
# headers of libglvnd, which Debian's Qt is built against; the Windows build's Qt takes MinGW's own.
LINUX_HEADER_ONLY = ["libgl-dev"]

# The fonts built into the Windows build's MuPDF: scripts/windows-deps.sh converts the installed
# fonts-urw-base35's Type 1 files. (The Linux build's font packages are listed in its prefix's VERSIONS.)
WINDOWS_MUPDF_FONTS = ["fonts-urw-base35"]

# The compiler's and the C library's own runtime (start-up files, libgcc, libstdc++, glibc, the MinGW
# runtime), which every program carries. Their notices go into licencias/ like the others; the Debian
# package's copyright file, like those of Debian's own packages, does not repeat them.
TOOLCHAIN_SOURCES = {"glibc", "gcc-12", "gcc-mingw-w64", "mingw-w64"}

# Debian packages whose headers a build includes without taking code that needs a notice: the Linux
# kernel's interface headers (their licence says that programs using them are not derived works).
HEADERS_WITHOUT_NOTICE = {"linux"}


class Failure(Exception):
    pass


def run(*command, **kwargs):
    return subprocess.run(command, check=True, capture_output=True, text=True, **kwargs).stdout


# --- Debian packages -------------------------------------------------------------------------------


def usrmerge_forms(path):
    """The path and its other spellings on a merged /usr system (dpkg knows each file by one of them)."""
    forms = [path, os.path.realpath(path)]
    for p in list(forms):
        for a, b in (("/usr/lib/", "/lib/"), ("/lib/", "/usr/lib/"), ("/usr/lib64/", "/lib64/"),
                     ("/lib64/", "/usr/lib64/")):
            if p.startswith(a):
                forms.append(b + p[len(a):])
    return list(dict.fromkeys(forms))


def packages_of(paths):
    """{path: installed Debian package that holds it} for the paths dpkg knows."""
    wanted = {}
    for path in paths:
        for form in usrmerge_forms(path):
            wanted.setdefault(form, []).append(path)
    found = {}
    if not wanted:
        return found
    result = subprocess.run(["dpkg-query", "-S", *wanted], capture_output=True, text=True)
    for line in result.stdout.splitlines():
        if line.startswith("diversion "):
            continue
        packages, _, file = line.partition(": ")
        for path in wanted.get(file, []):
            found.setdefault(path, packages.split(",")[0].strip().split(":")[0])
    return found


def package_info(packages):
    """{package: (version, source package, source version)} of installed packages."""
    info = {}
    if not packages:
        return info
    out = run("dpkg-query", "-W", "-f=${Package}\t${Version}\t${source:Package}\t${source:Version}\n",
              *sorted(set(packages)))
    for line in out.splitlines():
        name, version, source, source_version = line.split("\t")
        info[name] = (version, source, source_version)
    return info


def installed_copyright(package):
    path = pathlib.Path("/usr/share/doc", package, "copyright")
    if not path.is_file():
        raise Failure(f"{package} has no {path}")
    return path.read_text(encoding="utf-8")


def read_versions(deps):
    """The sections of DEPS/VERSIONS: {'sources': [(name, version)], 'fonts': [...], 'tools': [...]}."""
    sections = {"sources": [], "fonts": [], "tools": []}
    current = None
    for line in (pathlib.Path(deps) / "VERSIONS").read_text().splitlines():
        if line.startswith("#"):
            lowered = line.lower()
            current = ("fonts" if "font" in lowered else "tools" if "tool" in lowered else
                       "sources" if "source" in lowered else None)
            continue
        words = line.split()
        if current and len(words) >= 2:
            sections[current].append((words[0], words[1]))
    return sections


def without_epoch(version):
    return version.split(":", 1)[1] if ":" in version else version


def source_copyright(deps, name, version):
    """debian/copyright of the source package name=version kept beside the prefix DEPS."""
    sources = pathlib.Path(deps).parent / "sources"
    dsc = sources / f"{name}_{without_epoch(version)}.dsc"
    if not dsc.is_file():
        # The prefix was kept but not the sources it was built from: the same version, from Debian.
        print(f"notices.py: downloading the source package {name} {version}", file=sys.stderr)
        sources.mkdir(parents=True, exist_ok=True)
        run("apt-get", "source", "--download-only", "--only-source", f"{name}={version}", cwd=sources)
    names = re.findall(r"^ [0-9a-f]{32} \d+ (\S+)$", dsc.read_text(), re.M)
    debian = [n for n in names if re.search(r"\.debian\.tar\.(xz|gz|bz2)$", n)]
    if not debian:
        raise Failure(f"{dsc} names no debian.tar archive")
    with tarfile.open(sources / debian[0]) as archive:
        member = archive.extractfile("debian/copyright")
        return member.read().decode("utf-8")


def deb_copyright(deps, package, version):
    """usr/share/doc/<package>/copyright of a Debian package file kept beside the prefix DEPS, and the
    package's (version, source, source version)."""
    debs = pathlib.Path(deps).parent / "sources" / "debs"
    # apt-get download writes an epoch's colon as %3a.
    matches = sorted(debs.glob(f"{package}_{version.replace(':', '%3[aA]')}_*.deb"))
    if not matches:
        print(f"notices.py: downloading the package {package} {version}", file=sys.stderr)
        debs.mkdir(parents=True, exist_ok=True)
        run("apt-get", "download", f"{package}={version}", cwd=debs)
        matches = sorted(debs.glob(f"{package}_{version.replace(':', '%3[aA]')}_*.deb"))
    deb = str(matches[0])
    fields = dict(line.split(": ", 1) for line in run("dpkg-deb", "-f", deb, "Package", "Source").splitlines()
                  if ": " in line)
    source = (fields.get("Source") or package).split()[0]
    found = re.search(r"\(([^)]+)\)", fields.get("Source") or "")
    source_version = found.group(1) if found else version
    data = subprocess.run(["dpkg-deb", "--fsys-tarfile", deb], check=True, capture_output=True).stdout
    with tarfile.open(fileobj=io.BytesIO(data)) as archive:
        member = archive.extractfile(f"./usr/share/doc/{package}/copyright")
        return member.read().decode("utf-8"), (version, source, source_version)


# --- Debian copyright files ------------------------------------------------------------------------


def paragraphs(text):
    """The paragraphs of a deb822 text: lists of (field, value) with continuation lines kept."""
    result = []
    for block in re.split(r"\n[ \t]*\n", text.strip("\n")):
        fields = []
        for line in block.splitlines():
            if line.startswith("#"):
                continue
            if line[:1] in (" ", "\t") and fields:
                fields[-1] = (fields[-1][0], fields[-1][1] + "\n" + line)
            elif ":" in line:
                name, _, value = line.partition(":")
                fields.append((name.strip(), value.strip()))
        if fields:
            result.append(fields)
    return result


def field(paragraph, name):
    for key, value in paragraph:
        if key.lower() == name.lower():
            return value
    return None


def is_dep5(text):
    return re.match(r"Format:\s*\S*copyright-format", text) is not None


def first_line(value):
    return value.split("\n", 1)[0].strip()


def value_lines(value):
    return [line.strip() for line in value.split("\n") if line.strip() and line.strip() != "."]


def packaging_only(patterns):
    """Whether a Files paragraph is the one of Debian's packaging (debian/*), which no build carries.
    (Other files below debian/ can be content: a font package's added fonts.)"""
    return patterns == ["debian/*"]


LICENCE_PHRASES = [
    (r"GNU AFFERO GENERAL PUBLIC LICENSE", "AGPL"),
    (r"GNU (LESSER|LIBRARY) GENERAL PUBLIC LICENSE", "LGPL"),
    (r"(?<!LESSER )(?<!LIBRARY )GNU GENERAL PUBLIC LICENSE", "GPL"),
    (r"RUNTIME LIBRARY EXCEPTION", "GCC-exception-3.1"),
    (r"GNU FREE DOCUMENTATION LICENSE", "GFDL"),
    (r"APACHE LICENSE,? VERSION 2\.0", "Apache-2.0"),
    (r"ARTISTIC LICENSE", "Artistic-2.0"),
    (r"REDISTRIBUTION AND USE IN SOURCE AND BINARY FORMS", "BSD"),
    (r"PERMISSION IS HEREBY GRANTED, FREE OF CHARGE", "MIT"),
    (r"PUBLIC DOMAIN", "dominio público"),
]


def summary(text):
    """(licence, other licences, copyright holders) of a Debian copyright file."""
    if is_dep5(text):
        files = [p for p in paragraphs(text) if field(p, "Files") is not None]
        upstream = [p for p in files if not packaging_only(field(p, "Files").split())]
        main = next((p for p in upstream if "*" in field(p, "Files").split()), None)
        licences = list(dict.fromkeys(first_line(field(p, "License") or "") for p in upstream))
        licences = [name for name in licences if name]
        if main is not None:
            licence = first_line(field(main, "License") or "")
            holders = value_lines(field(main, "Copyright") or "")
        else:
            licence = ", ".join(licences)
            holders = list(dict.fromkeys(line for p in upstream for line in value_lines(field(p, "Copyright") or "")))
        others = [name for name in licences if name != licence] if main is not None else []
        return licence, others, holders
    upper = text.upper()
    named = [name for phrase, name in LICENCE_PHRASES if re.search(phrase, upper)]
    holders = []
    for line in text.splitlines():
        line = line.strip(" \t-*/#")
        if re.match(r"(copyright|\(c\)|©)\s*(\(c\)|©)?\s*[0-9]", line, re.I):
            holders.append(line)
    return "según el texto: " + (", ".join(dict.fromkeys(named)) or "véase el texto"), [], list(dict.fromkeys(holders))


def upstream_name(text, default):
    if is_dep5(text):
        header = paragraphs(text)[0]
        name = field(header, "Upstream-Name")
        if name:
            return first_line(name)
    return default


# --- what a build took -------------------------------------------------------------------------------


def link_inputs(build, program):
    """The files the linker read for a program (its dependency file), without the program itself."""
    record = pathlib.Path(build) / "link-deps" / f"{program}.d"
    if not record.is_file():
        raise Failure(f"{record} is missing: the build records what each program is linked from")
    text = record.read_text().replace("\\\n", " ")
    _, _, deps = text.partition(": ")
    paths = [p.replace("\\ ", " ") for p in re.findall(r"(?:\\ |[^ \n])+", deps)]
    # Relative paths are the linker's, which ran in the build folder.
    return [os.path.join(build, p) for p in paths if p]


def static_inputs(build, program):
    """The archives and objects of a program's link that did not come from the build itself."""
    build = os.path.realpath(build)
    result = []
    for path in link_inputs(build, program):
        real = os.path.realpath(path)
        if real.startswith(build + os.sep):
            continue
        if re.search(r"\.(a|o|obj|lib)$", path):
            result.append(path)
    return result


def elf_needed(path):
    """(NEEDED names, RUNPATH dirs with $ORIGIN resolved) of an ELF file."""
    out = run("readelf", "-dW", path)
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", out)
    origin = os.path.dirname(os.path.abspath(path))
    runpath = []
    for found in re.findall(r"\((?:RUNPATH|RPATH)\)\s+Library (?:runpath|rpath): \[([^\]]*)\]", out):
        for d in found.split(":"):
            runpath.append(d.replace("${ORIGIN}", origin).replace("$ORIGIN", origin) or ".")
    return needed, runpath


def loader_cache():
    cache = {}
    for line in run("ldconfig", "-p").splitlines()[1:]:
        found = re.match(r"\s+(\S+) \(([^)]*)\) => (\S+)", line)
        if found and "x86-64" in found.group(2):
            cache.setdefault(found.group(1), found.group(3))
    return cache


def shared_libraries(programs):
    """{library path: {program}} of the system's shared libraries that the ELF programs need."""
    cache = loader_cache()
    own = {os.path.basename(p) for p in programs}
    result = {}
    for program in programs:
        needed, runpath = elf_needed(program)
        for name in needed:
            if name in own:
                continue
            path = next((os.path.join(d, name) for d in runpath if os.path.exists(os.path.join(d, name))), None)
            if path is None:
                path = cache.get(name)
            if path is None:
                raise Failure(f"{program} needs {name}, which this system does not have")
            result.setdefault(path, set()).add(os.path.basename(program))
    return result


def compiled_headers(build, programs):
    """{header: {program}} of the headers from outside the build folder that were compiled into the
    programs: the objects are those of the build's archives and objects each program was linked from
    (a CMake target's objects lie in CMakeFiles/<target>.dir beside its archive), their headers those
    Ninja recorded from the compiler."""
    build = os.path.realpath(build)
    object_dirs = {}
    for program in programs:
        for path in link_inputs(build, program):
            real = os.path.realpath(path)
            if not real.startswith(build + os.sep):
                continue
            found = re.match(r"(.*/)?lib([^/]+)\.a$", os.path.relpath(real, build))
            if found:
                key = f"{found.group(1) or ''}CMakeFiles/{found.group(2)}.dir/"
            else:
                key = os.path.relpath(real, build)
            object_dirs.setdefault(key, set()).add(program)
    deps = run("ninja", "-C", build, "-t", "deps")
    headers = {}
    owners = set()
    for line in deps.splitlines():
        if not line.startswith(" "):
            target = line.split(":", 1)[0]
            owners = set()
            for key, progs in object_dirs.items():
                if target == key or (key.endswith("/") and target.startswith(key)):
                    owners |= progs
            continue
        header = line.strip()
        if owners and header and not os.path.realpath(header).startswith(build + os.sep):
            headers.setdefault(os.path.realpath(header), set()).update(owners)
    return headers


# --- the notices ---------------------------------------------------------------------------------------


class Component:
    """One notice: a Debian source package (or, when the binary packages of one source carry different
    copyright files, one of them) with what the build took of it."""

    def __init__(self, key, source, source_version, text):
        self.key = key
        self.source = source
        self.source_version = source_version
        self.text = text
        self.packages = {}
        self.uses = {}
        self.built = False  # built by the project from the source package (a prefix's)

    def use(self, kind, what):
        self.uses.setdefault(kind, set()).add(what)


class Notices:
    def __init__(self, deps):
        self.deps = deps
        self.components = {}
        self.versions = read_versions(deps)
        self.prefix_versions = dict(self.versions["sources"])

    def add(self, key, source, source_version, text):
        component = self.components.get(key)
        if component is None:
            component = self.components[key] = Component(key, source, source_version, text)
        return component

    def from_prefix(self, source):
        if source not in self.prefix_versions:
            raise Failure(f"{self.deps}/VERSIONS does not list the source package {source}")
        version = self.prefix_versions[source]
        if source not in self.components:
            self.add(source, source, version, source_copyright(self.deps, source, version)).built = True
        return self.components[source]

    def from_packages(self, packages):
        """{package: component} of installed Debian packages, one component per source package (or per
        package when one source's packages carry different copyright files)."""
        info = package_info(packages)
        result = {}
        for package in sorted(set(packages)):
            if package not in info:
                raise Failure(f"{package} is not installed")
            version, source, source_version = info[package]
            text = installed_copyright(package)
            key = source
            existing = self.components.get(key)
            if existing is not None and existing.text != text:
                key = f"{source}-{package}"
            component = self.add(key, source, source_version, text)
            component.packages[package] = version
            result[package] = component
        return result

    def prefix_source(self, path):
        relative = os.path.relpath(os.path.realpath(path), os.path.realpath(self.deps))
        for pattern, source in PREFIX_SOURCES:
            if re.match(pattern, relative):
                return source
        raise Failure(f"{path} lies in the prefix but no entry of PREFIX_SOURCES in {__file__} names it")

    def in_prefix(self, path):
        return os.path.realpath(path).startswith(os.path.realpath(self.deps) + os.sep)

    def take_files(self, files, kind):
        """Adds the files {path: {program or place}} under kind: a prefix's to its source package, any
        other to the installed package holding it."""
        system = {}
        for path, whats in files.items():
            if self.in_prefix(path):
                component = self.from_prefix(self.prefix_source(path))
                for what in whats:
                    component.use(kind, what)
            else:
                system[path] = whats
        owners = packages_of(system)
        missing = sorted(set(system) - set(owners))
        if missing:
            raise Failure("no Debian package holds " + ", ".join(missing))
        components = self.from_packages(owners.values())
        for path, whats in system.items():
            for what in whats:
                components[owners[path]].use(kind, what)


def collect(platform, build, deps, data=(), programs_dir=None):
    """The notices of what the build in BUILD took."""
    notices = Notices(deps)
    names = LINUX_PROGRAMS if platform == "linux" else WINDOWS_PROGRAMS
    programs = [os.path.join(programs_dir or build, name) for name in names]
    archives = {}
    for name in names:
        for path in static_inputs(build, name):
            archives.setdefault(path, set()).add(name)
    notices.take_files(archives, "static")
    if platform == "linux":
        notices.take_files(shared_libraries(programs), "dynamic")
    for component in notices.from_packages(HEADER_ONLY + (LINUX_HEADER_ONLY if platform == "linux" else [])).values():
        component.use("headers", "")
    with_mupdf = sorted(notices.components["mupdf"].uses.get("static", ())) if "mupdf" in notices.components else []
    if with_mupdf:
        if platform == "linux":
            for package, version in notices.versions["fonts"]:
                text, (version, source, source_version) = deb_copyright(deps, package, version)
                component = notices.add(source, source, source_version, text)
                component.packages[package] = version
                for what in with_mupdf:
                    component.use("fonts", what)
        else:
            for component in notices.from_packages(WINDOWS_MUPDF_FONTS).values():
                for what in with_mupdf:
                    component.use("fonts", what)
    if data:
        notices.take_files({path: {os.path.basename(path)} for path in data}, "data")
    return notices


def spanish_list(items):
    items = list(items)
    if len(items) <= 1:
        return "".join(items)
    return ", ".join(items[:-1]) + " y " + items[-1]


def use_text(kind, whats):
    whats = sorted(w for w in whats if w)
    if kind == "static":
        return "enlazada de forma estática en " + spanish_list(whats)
    if kind == "dynamic":
        return "biblioteca compartida del sistema que usa" + ("n " if len(whats) > 1 else " ") + spanish_list(whats)
    if kind == "headers":
        return "compilada en los programas desde sus cabeceras"
    if kind == "fonts":
        return "tipos de letra incorporados a MuPDF, en " + spanish_list(whats)
    return "copiado en la carpeta del programa: " + spanish_list(whats)


def snapshot_url(source, version):
    return f"https://snapshot.debian.org/package/{source}/{urllib.parse.quote(version, safe='')}/"


def write_notices(notices, out, platform, args):
    """Writes OUT: a copyright file per component, brisvane.txt (the project's licence) and resumen.txt."""
    out = pathlib.Path(out)
    out.mkdir(parents=True, exist_ok=True)
    for old in out.glob("*.txt"):
        old.unlink()
    licence = pathlib.Path(args.licence).read_text(encoding="utf-8")
    (out / "brisvane.txt").write_text(licence, encoding="utf-8")
    where = "para Windows" if platform == "windows" else "para Debian"
    title = f"Brisvane {args.version} {where}: avisos de terceros"
    lines = [title, "=" * len(title), "",
             "Brisvane es software libre: puede redistribuirse y modificarse según los términos de la GNU Affero",
             "General Public License publicada por la Free Software Foundation, versión 3 o (a su elección)",
             "cualquier versión posterior (AGPL-3.0-or-later), cuyo texto está en brisvane.txt.",
             f"Copyright © {args.holder}.", "",
             "Código fuente: el de esta versión de Brisvane, con los parches que aplica a MuPDF y los guiones",
             f"que lo construyen, se publica junto a sus instaladores: {args.source_url}",
             "El de cada biblioteca es el paquete fuente de Debian de la versión que se indica, en la dirección",
             "que se indica.", "",
             "Lleva bibliotecas y datos de otros proyectos, tomados de Debian 12. Para cada uno se indican la",
             "versión tomada, su licencia y los titulares del copyright según el archivo copyright de Debian",
             "de esa versión, que está completo en esta carpeta, en el archivo que se nombra.", ""]
    order = sorted(notices.components.values(), key=lambda c: (upstream_name(c.text, c.key).lower(), c.key))
    for component in order:
        name = f"{component.key}.txt"
        (out / name).write_text(component.text, encoding="utf-8")
        licence, others, holders = summary(component.text)
        lines.append(upstream_name(component.text, component.source))
        lines.append(f"  Paquete fuente de Debian: {component.source} {component.source_version}")
        if component.packages:
            lines.append("  Paquetes de Debian: " + ", ".join(f"{p} {v}" for p, v in sorted(component.packages.items())))
        lines.append(f"  Licencia: {licence}" + (f"; otras partes: {', '.join(others)}" if others else ""))
        shown = holders[:8] + (["… y otros (véase el texto)"] if len(holders) > 8 else [])
        for i, holder in enumerate(shown or ["véase el texto"]):
            lines.append(("  Copyright: " if i == 0 else "             ") + holder)
        if component.built:
            script = "scripts/windows-deps.sh" if platform == "windows" else "scripts/linux-deps.sh"
            patches = ("scripts/mupdf-patches/ y scripts/windows-deps/" if platform == "windows" else
                       "scripts/mupdf-patches/")
            lines.append(f"  Construida por Brisvane desde ese paquete fuente ({script}"
                         + (f", con los parches de {patches})" if component.source == "mupdf" else ")"))
        for kind in ("static", "dynamic", "headers", "fonts", "data"):
            if kind in component.uses:
                lines.append("  Uso: " + use_text(kind, component.uses[kind]))
        lines.append(f"  Fuente: {snapshot_url(component.source, component.source_version)}")
        lines.append(f"  Texto: {name}")
        lines.append("")
    (out / "resumen.txt").write_text("\n".join(lines), encoding="utf-8")


# --- the Debian package's copyright file ----------------------------------------------------------------


def licence_names(expression):
    """The licence short names of a License field's first line ("A or B", "C and D", "E with F exception")."""
    names = []
    for part in re.split(r"\s+(?:and|or)\s+|\s*,\s*", expression):
        part = re.sub(r"\s+with\s+.*$", "", part.strip())
        if part:
            names.append(part)
    return names


def format_field(name, value):
    return f"{name}:{'' if value.startswith(chr(10)) else ' '}{value}"


def wrapped(text, width=100):
    """A field value of one paragraph of prose, folded into continuation lines."""
    return textwrap.fill(text, width=width, subsequent_indent=" ", break_long_words=False,
                         break_on_hyphens=False)


def licence_paragraph_text(text):
    """A licence text as the continuation lines of a License field."""
    lines = []
    for line in text.rstrip("\n").split("\n"):
        line = line.rstrip()
        lines.append(" " + line if line else " .")
    return "\n".join(lines)


def normalized(value):
    """A License field's text without its layout, to tell whether two paragraphs give the same text."""
    lines = [line.strip() for line in value.split("\n")[1:] if line.strip() != "."]
    return re.sub(r"\s+", "", "".join(lines)).lower()


def write_copyright(notices, path, args):
    """The Debian package's copyright file (DEP-5): Brisvane's own files, then the Debian source packages
    that the package carries inside its programs (linked statically, compiled in, or fonts built into
    MuPDF), each with the Files paragraphs of its own copyright file below a folder named after it."""
    licence = pathlib.Path(args.licence).read_text(encoding="utf-8")
    out = [
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/",
        "Upstream-Name: Brisvane",
        f"Upstream-Contact: {args.contact}",
        f"Source: {args.source_url}",
        "Comment: Brisvane's programs carry code and fonts of the Debian source packages below, linked",
        " statically into usr/lib/brisvane/libbrisvane_mupdf.so or compiled in from headers. Their",
        " paragraphs are those of each package's own copyright file, with its files below a folder named",
        " after the package. The copyright files of every library the programs use, those of the",
        " system's shared libraries included, are in /usr/share/doc/brisvane/licencias/, with a summary",
        " in resumen.txt.",
        "",
        "Files: *",
        f"Copyright: {args.holder}",
        "License: AGPL-3+",
        "",
    ]
    defined = {"AGPL-3+": normalized("AGPL-3+\n" + licence_paragraph_text(licence))}
    standalone = [("AGPL-3+", licence_paragraph_text(licence))]
    bundled = [c for c in notices.components.values()
               if c.source not in TOOLCHAIN_SOURCES and set(c.uses) & {"static", "headers", "fonts"}]
    for component in sorted(bundled, key=lambda c: c.key):
        folder = component.key
        name = upstream_name(component.text, component.source)
        how = []
        if component.built:
            how.append("built by Brisvane from it" + (" with the patches of scripts/mupdf-patches/ in Brisvane's source"
                                                    if component.source == "mupdf" else ""))
        if "static" in component.uses:
            how.append("linked statically into " + ", ".join(sorted(component.uses["static"])))
        if "headers" in component.uses:
            how.append("compiled in from its headers")
        if "fonts" in component.uses:
            how.append("fonts built into MuPDF")
        comment = (f"{name}: Debian's source package {component.source} {component.source_version}, "
                   f"{'; '.join(how)}. Its copyright file: /usr/share/doc/brisvane/licencias/{folder}.txt.")
        if not is_dep5(component.text):
            # A copyright file in free form: its copyright lines, and the whole file as the licence.
            holders = summary(component.text)[2] or ["see the licence text"]
            out += [f"Files: {folder}/*", "Copyright: " + "\n ".join(holders),
                    f"License: {folder}-copyright", licence_paragraph_text(component.text),
                    "Comment: " + wrapped(comment), ""]
            continue
        kept = [p for p in paragraphs(component.text)[1:]
                if field(p, "Files") is not None and not packaging_only(field(p, "Files").split())]
        used_here = {name for p in kept for name in licence_names(first_line(field(p, "License") or ""))}
        # The package's own licence paragraphs of the names its kept paragraphs use; a name that another
        # package defined with another text is renamed here.
        renamed = {}
        for paragraph in paragraphs(component.text)[1:]:
            lic = field(paragraph, "License")
            if field(paragraph, "Files") is not None or lic is None or first_line(lic) not in used_here:
                continue
            short = first_line(lic)
            body = lic.split("\n", 1)[1] if "\n" in lic else ""
            if short in defined and defined[short] != normalized(lic):
                renamed[short] = f"{short}~{folder}"
                short = renamed[short]
            if short not in defined:
                defined[short] = normalized(lic)
                standalone.append((short, body))
        for i, paragraph in enumerate(kept):
            fields = []
            for key, value in paragraph:
                if key.lower() == "files":
                    value = "\n".join(" ".join(f"{folder}/{p}" for p in line.split()) for line in value.split("\n"))
                    value = value.replace("\n", "\n ")
                if key.lower() == "license":
                    head, _, body = value.partition("\n")
                    for old, new in renamed.items():
                        head = re.sub(r"(?<![^\s,])" + re.escape(old) + r"(?![^\s,])", new, head)
                    value = head + ("\n" + body if body else "")
                fields.append((key, value))
            if i == 0:
                existing = field(fields, "Comment")
                fields = [f for f in fields if f[0].lower() != "comment"]
                fields.append(("Comment", wrapped(comment) + ("\n" + existing if existing else "")))
            for key, value in fields:
                out.append(format_field(key, value))
            out.append("")
    used = set()
    for line in out:
        if line.startswith("License: "):
            used.update(licence_names(first_line(line[len("License: "):])))
    for short, body in standalone:
        if short in used:
            out.append(f"License: {short}")
            if body:
                out.append(body)
            out.append("")
    pathlib.Path(path).write_text("\n".join(out).rstrip("\n") + "\n", encoding="utf-8")


# --- the check -----------------------------------------------------------------------------------------------


def shipped_notices(folder):
    """{source package: (version, text file)} of a licencias folder, from its resumen.txt."""
    folder = pathlib.Path(folder)
    resumen = folder / "resumen.txt"
    if not resumen.is_file():
        raise Failure(f"{resumen} is missing")
    result = {}
    source = None
    for line in resumen.read_text(encoding="utf-8").splitlines():
        found = re.match(r"  Paquete fuente de Debian: (\S+) (\S+)$", line)
        if found:
            source = found.groups()
        found = re.match(r"  Texto: (\S+)$", line)
        if found and source:
            result.setdefault(source[0], []).append((source[1], found.group(1)))
            source = None
    return result


def check(args):
    notices = collect(args.platform, args.build, args.deps, args.data, args.programs)
    names = LINUX_PROGRAMS if args.platform == "linux" else WINDOWS_PROGRAMS
    headers = compiled_headers(args.build, names)
    wanted = {(c.source, c.source_version): ", ".join(sorted(c.uses)) for c in notices.components.values()}
    # Headers of the project's own source need no notice; any other must come from a Debian package or
    # a prefix.
    checkout = os.path.realpath(os.path.join(os.path.dirname(__file__), ".."))
    system_headers = {h: w for h, w in headers.items()
                      if not notices.in_prefix(h) and not h.startswith(checkout + os.sep)}
    owners = packages_of(system_headers)
    faults = [f"{h}, compiled into {', '.join(sorted(w))}, comes from no Debian package"
              for h, w in sorted(system_headers.items()) if h not in owners]
    info = package_info(owners.values())
    for header, package in owners.items():
        version, source, source_version = info[package]
        if source in HEADERS_WITHOUT_NOTICE:
            continue
        wanted.setdefault((source, source_version), f"{package} (headers such as {header})")
    for header in headers:
        if notices.in_prefix(header):
            source = notices.prefix_source(header)
            wanted.setdefault((source, notices.prefix_versions[source]), f"{source} (headers such as {header})")
    shipped = shipped_notices(args.notices)
    for (source, version), what in sorted(wanted.items()):
        texts = [file for v, file in shipped.get(source, []) if v == version]
        if not texts:
            faults.append(f"no notice of {source} {version} ({what})")
            continue
        for file in texts:
            path = pathlib.Path(args.notices) / file
            if not path.is_file() or path.stat().st_size == 0:
                faults.append(f"the notice {path} of {source} is missing or empty")
    if not (pathlib.Path(args.notices) / "brisvane.txt").is_file():
        faults.append(f"{args.notices}/brisvane.txt, the project's licence, is missing")
    for fault in faults:
        print(f"notices: {fault}", file=sys.stderr)
    if faults:
        raise Failure(f"{len(faults)} notice(s) missing from {args.notices}")
    print(f"notices: {args.notices} holds the notice of each of the {len(wanted)} Debian packages "
          f"the {args.platform} build took")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    sub = parser.add_subparsers(dest="command", required=True)
    for command in ("linux", "windows"):
        p = sub.add_parser(command)
        p.add_argument("build")
        p.add_argument("deps")
        p.add_argument("out")
        p.add_argument("--data", action="append", default=[])
        p.add_argument("--version", required=True)
        p.add_argument("--holder", required=True, help="copyright years and holder of Brisvane")
        p.add_argument("--contact", default="")
        p.add_argument("--source-url", required=True)
        p.add_argument("--licence", required=True, help="the project's LICENSE")
    p = sub.add_parser("check")
    p.add_argument("platform", choices=["linux", "windows"])
    p.add_argument("build")
    p.add_argument("deps")
    p.add_argument("notices")
    p.add_argument("--programs", help="folder of the shipped programs (default: the build folder)")
    p.add_argument("--data", action="append", default=[])
    args = parser.parse_args()
    try:
        if args.command == "check":
            check(args)
            return
        notices = collect(args.command, args.build, args.deps, args.data)
        if args.command == "linux":
            write_notices(notices, pathlib.Path(args.out) / "licencias", "linux", args)
            write_copyright(notices, pathlib.Path(args.out) / "copyright", args)
        else:
            write_notices(notices, args.out, "windows", args)
    except (Failure, subprocess.CalledProcessError, OSError, KeyError) as error:
        detail = getattr(error, "stderr", "") or ""
        print(f"notices.py: {error}{': ' + detail.strip() if detail else ''}", file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
