#!/usr/bin/python3
"""Re-creates the font files under assets/fonts.

- JetBrainsMono-{Regular,SemiBold,Bold}.ttf are copied from Debian's
  fonts-jetbrains-mono.
- MiSans-<Weight>.ttf: the npm package `misans` ships MiSans only as web-font
  slices (about 100 WOFF2 files per weight), which Qt cannot use as one family.
  Each weight's slices are merged into one TrueType file with fontTools.
  Nothing is redrawn, rescaled or renamed; see add_typographic_names() for the
  one addition made to the name table.
- MiSans-LICENSE.txt is the font's licence section of the package's README.

Needs: Debian's python3-fonttools and python3-brotli (WOFF2), npm, and network
access to the npm registry. The package is installed into a temporary folder,
never into the repository. The results are committed, so a clone needs none of
this; run it again only to refresh the fonts.

Usage: scripts/build_fonts.py [--out DIR]
"""

import argparse
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

from fontTools.merge import Merger, Options
from fontTools.ttLib import TTFont

MISANS_PACKAGE = "misans"
MISANS_VERSION = "4.1.0"
MISANS_WEIGHTS = ("Light", "Regular", "Semibold")
MISANS_FAMILY = "MiSans"

JETBRAINS_DIR = Path("/usr/share/fonts/truetype/jetbrains-mono")
# The weights the interface uses: 400, 600 (style sheets) and bold (task card).
JETBRAINS_WEIGHTS = ("Regular", "SemiBold", "Bold")

# Slices named after a script come first, so the merged font's global tables
# (taken from the first slice where the slices differ) describe the Latin face.
NAMED_SLICES = ("latin", "latin-ext", "cyrillic", "vietnamese")

# Characters the interface shows in its Chinese catalogue; every face must
# cover them.
COVERAGE_PROBE = "下载完成设置新建任务取消确认文件夹速度剩余空间失败合并中等待"

WIN_PLATFORM, WIN_UNICODE_BMP, WIN_EN_US = 3, 1, 0x409
NAME_FAMILY, NAME_SUBFAMILY = 1, 2
NAME_TYPO_FAMILY, NAME_TYPO_SUBFAMILY = 16, 17


def repo_root() -> Path:
    return Path(__file__).resolve().parent.parent


def install_misans(workdir: Path) -> Path:
    """Installs the pinned package into workdir (npm checks its integrity)."""
    subprocess.run(
        ["npm", "install", "--prefix", str(workdir), "--no-save", "--no-package-lock",
         "--no-audit", "--no-fund", "--ignore-scripts",
         f"{MISANS_PACKAGE}@{MISANS_VERSION}"],
        check=True,
    )
    package = workdir / "node_modules" / MISANS_PACKAGE
    if not (package / "lib" / "Normal").is_dir():
        sys.exit(f"unexpected package layout in {package}")
    return package


def slice_order(path: Path):
    tag = path.name.split(".")[-2]
    if tag in NAMED_SLICES:
        return (0, NAMED_SLICES.index(tag))
    return (1, int(tag))


def weight_slices(package: Path, weight: str) -> list:
    # The simplified-Chinese ("Normal") set; the file pattern is MiSans-<Weight>.<n>.woff2.
    pattern = re.compile(rf"^MiSans-{weight}\.([0-9]+|[a-z-]+)\.woff2$")
    slices = [p for p in (package / "lib" / "Normal").iterdir() if pattern.match(p.name)]
    if not slices:
        sys.exit(f"no slices found for MiSans {weight}")
    return sorted(slices, key=slice_order)


def add_typographic_names(font: TTFont, weight: str) -> None:
    """Adds the typographic family/subfamily records (IDs 16 and 17).

    The web slicing kept only the legacy records, which name each weight as a
    family of its own ("MiSans Light" / "Regular"). The typographic records
    group the three files as one family "MiSans" with the styles Light,
    Regular and Semibold, which is how fontconfig, DirectWrite and Core Text
    (and so Qt) then list them. Existing records are left untouched.
    """
    names = font["name"]
    if font["name"].getDebugName(NAME_FAMILY) == MISANS_FAMILY:
        return  # already the plain family (Regular): nothing to group
    names.setName(MISANS_FAMILY, NAME_TYPO_FAMILY, WIN_PLATFORM, WIN_UNICODE_BMP, WIN_EN_US)
    names.setName(weight, NAME_TYPO_SUBFAMILY, WIN_PLATFORM, WIN_UNICODE_BMP, WIN_EN_US)


def merge_weight(package: Path, weight: str, target: Path) -> None:
    slices = weight_slices(package, weight)
    merged = Merger(options=Options(drop_tables=[])).merge([str(p) for p in slices])
    add_typographic_names(merged, weight)
    merged.flavor = None  # plain TrueType, not WOFF2
    # The merger stamps the current time; keep the published font's dates
    # instead, which also makes a rebuild give the same bytes.
    source_head = TTFont(str(slices[0]), lazy=True)["head"]
    merged["head"].created = source_head.created
    merged["head"].modified = source_head.modified
    merged.recalcTimestamp = False
    merged.save(str(target), reorderTables=True)
    print(f"{target.name}: {len(slices)} slices, {len(merged.getGlyphOrder())} glyphs, "
          f"{target.stat().st_size / 1e6:.1f} MB")


def extract_licence(package: Path, target: Path) -> None:
    """Writes the font licence section of the package's README."""
    readme = (package / "README.md").read_text(encoding="utf-8")
    match = re.search(r"^## Copyright \(Fonts\)\n(.*?)(?=^## )", readme, re.S | re.M)
    if not match:
        sys.exit("licence section not found in the package README")
    header = (f"MiSans licence terms, as distributed with the npm package "
              f"{MISANS_PACKAGE}@{MISANS_VERSION} (section \"Copyright (Fonts)\" of its README).\n"
              "Font copyright: Beijing Xiaomi Mobile Software Co., Ltd.\n\n")
    target.write_text(header + match.group(1).strip() + "\n", encoding="utf-8")


def verify(path: Path, family: str, style: str) -> None:
    font = TTFont(str(path), lazy=True)
    names = font["name"]
    got_family = names.getDebugName(NAME_TYPO_FAMILY) or names.getDebugName(NAME_FAMILY)
    got_style = names.getDebugName(NAME_TYPO_SUBFAMILY) or names.getDebugName(NAME_SUBFAMILY)
    if (got_family, got_style) != (family, style):
        sys.exit(f"{path.name}: expected {family}/{style}, found {got_family}/{got_style}")
    if family == MISANS_FAMILY:
        cmap = font.getBestCmap()
        missing = [c for c in COVERAGE_PROBE if ord(c) not in cmap]
        if missing:
            sys.exit(f"{path.name}: missing characters {''.join(missing)}")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", type=Path, default=repo_root() / "assets" / "fonts")
    args = parser.parse_args()
    out: Path = args.out
    out.mkdir(parents=True, exist_ok=True)

    for weight in JETBRAINS_WEIGHTS:
        source = JETBRAINS_DIR / f"JetBrainsMono-{weight}.ttf"
        if not source.is_file():
            sys.exit(f"{source} missing: apt-get install fonts-jetbrains-mono")
        shutil.copyfile(source, out / source.name)
        verify(out / source.name, "JetBrains Mono", weight)

    with tempfile.TemporaryDirectory(prefix="misans-") as tmp:
        package = install_misans(Path(tmp))
        for weight in MISANS_WEIGHTS:
            target = out / f"MiSans-{weight}.ttf"
            merge_weight(package, weight, target)
            verify(target, MISANS_FAMILY, weight)
        extract_licence(package, out / "MiSans-LICENSE.txt")


if __name__ == "__main__":
    main()
