#!/usr/bin/env python3
"""Deterministic generator of a realistic SketchUp user profile for tests and benchmarks.

    python3 bench/gen_profile.py OUT_DIR [--scale 1.0] [--seed 1] [--versions 2024,2023]
    python3 bench/gen_profile.py OUT_DIR --shape tiny [--files 100000]
    python3 bench/gen_profile.py OUT_DIR --shape large [--files 4] [--file-mib 500]

Creates, for each version V:
    OUT_DIR/Roaming/SketchUp/SketchUp V/SketchUp/{Plugins,Templates,Styles,SharedPreferences.json}
    OUT_DIR/Local/SketchUp/SketchUp V/SketchUp/PrivatePreferences.json

Point APPDATA at OUT_DIR/Roaming and LOCALAPPDATA at OUT_DIR/Local to use it. Files already in OUT_DIR
are overwritten and anything else there is left alone, so give it a fresh folder for an exact tree.

At scale 1 one version holds about 320 MB in about 5,000 files, mixed the way a heavy user's folders are:
about 45 % binaries that deflate to roughly half, 15 % templates that barely deflate, 15 % JavaScript and
5 % Ruby that deflate to about a third, and 20 % content that never deflates (images, encrypted Ruby,
styles). Every file's bytes depend only on the seed, the scale, the version and the file's own path, so the
same arguments always give the same tree. Only the standard library is used.

Two other shapes stress one cost each. "tiny": many files of 1 to 4 KB (100,000 by default, about 244 MiB),
mostly Ruby and JavaScript with some binaries and images, spread over extension folders of 250 files each:
the per-file cost. "large": a few files of random bytes (4 of 500 MiB by default) in one extension folder:
the per-byte cost and the memory that grows with the largest file. Both write the same preference files.
"""

import argparse
import json
import os
import random
import sys

MIB = 1024 * 1024

# Byte budget of one version at scale 1, per kind of content.
BUDGET = {
    "bin": 144 * MIB,   # .dll/.so/.exe-like, deflate to about half
    "skp": 48 * MIB,    # templates and components, barely deflate
    "js": 46 * MIB,     # JavaScript, HTML and CSS, about a third
    "rb": 16 * MIB,     # Ruby sources, about a third
    "misc": 2 * MIB,    # small text: json, txt, html, css
    "png": 22 * MIB,    # never deflate
    "jpg": 14 * MIB,
    "rbe": 12 * MIB,    # encrypted Ruby (.rbe/.rbs)
    "style": 16 * MIB,
}
# Number of files of each kind at scale 1.
COUNT = {
    "bin": 260, "skp": 100, "js": 700, "rb": 1450, "misc": 400,
    "png": 1400, "jpg": 150, "rbe": 560, "style": 40,
}
EXTENSIONS = 80

BUILTINS = ["su_sandbox", "su_dynamiccomponents", "su_trimble_connect", "su_pcp"]

VENDORS = ["tt", "fredo6", "sketchucation", "s4u", "curic", "jhs", "vray", "enscape", "profile_builder",
           "skalp", "artisan", "kt", "ams", "su2", "thea", "mind_sight", "cleanup", "dbur", "chris_fullmer", "lib"]
WORDS = ["tool", "bevel", "round", "corner", "joint", "push", "pull", "follow", "me", "solid", "inspector",
         "material", "replace", "layer", "tag", "section", "cut", "face", "edge", "soft", "smooth", "curve",
         "spline", "weld", "align", "scale", "mirror", "array", "stair", "roof", "wall", "door", "window",
         "render", "light", "camera", "export", "import", "texture", "uv", "map", "grid", "snap", "dims",
         "label", "text", "path", "copy", "group", "component", "instance", "entity", "model", "view"]
CN_NAMES = ["建筑 工具", "室内 设计", "景观 插件", "渲染 助手", "批量 材质", "中文 扩展 工具", "图层 管理",
            "家具 组件", "楼梯 生成器", "屋顶 工具集"]

RUBY_TOKENS = ["def", "end", "if", "unless", "else", "elsif", "return", "self", "module", "class", "do",
               "each", "map", "select", "nil", "true", "false", "Sketchup", "Geom::Point3d", "Geom::Vector3d",
               "model", "entities", "selection", "face", "edge", "group", "definition", "transformation",
               "@options", "@state", "UI.messagebox", "add_line", "add_face", "pushpull", "erase!", "|e|",
               "length", "x", "y", "z", "=", "==", "+", "-", "*", "(", ")", ".", ",", "[", "]", "{", "}",
               "puts", "require", "File.join", "__dir__", "raise", "rescue", "ensure", "0", "1", "2", "0.5"]
JS_TOKENS = ["function", "var", "let", "const", "return", "if", "else", "for", "while", "this", "=>",
             "document", "getElementById", "querySelector", "addEventListener", "'click'", "sketchup",
             "callback", "JSON.stringify", "JSON.parse", "value", "options", "state", "new", "Promise",
             "resolve", "reject", "then", "catch", "e", "i", "n", "length", "push", "map", "filter", "=",
             "===", "!==", "+", "-", "(", ")", "{", "}", "[", "]", ";", ",", ".", "0", "1", "null",
             "undefined", "true", "false", "el", "node", "style", "className", "innerText", "dialog"]


def parse_args(argv):
    p = argparse.ArgumentParser(description="Generate a deterministic SketchUp profile tree.")
    p.add_argument("out_dir")
    p.add_argument("--scale", type=float, default=1.0, help="multiplies file counts and bytes (default 1.0)")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--versions", default="2024", help="comma-separated version strings (default 2024)")
    p.add_argument("--shape", choices=["scale", "tiny", "large"], default="scale",
                   help="scale: a heavy user's mix (default); tiny: many 1-4 KB files; large: a few random files")
    p.add_argument("--files", type=int, help="number of files of the tiny (100000) or large (4) shape")
    p.add_argument("--file-mib", type=float, default=500.0, help="size of each file of the large shape (500)")
    args = p.parse_args(argv)
    if args.scale <= 0:
        p.error("--scale must be positive")
    if args.files is None:
        args.files = {"tiny": 100000, "large": 4}.get(args.shape, 0)
    if args.shape != "scale" and args.files <= 0:
        p.error("--files must be positive")
    args.versions = [v.strip() for v in args.versions.split(",") if v.strip()]
    if not args.versions:
        p.error("--versions is empty")
    return args


def make_line_pool(rng, tokens, count, indent_step):
    pool = []
    for _ in range(count):
        depth = rng.randrange(0, 4)
        n = rng.randrange(3, 12)
        body = " ".join(rng.choice(tokens) if rng.random() < 0.8 else rng.choice(WORDS) + "_" + rng.choice(WORDS)
                        for _ in range(n))
        pool.append(" " * (indent_step * depth) + body + "\n")
    return pool


class Content:
    """Pools shared by every file of one run; files pick from them with their own seeded generator."""

    def __init__(self, seed):
        rng = random.Random(f"pools:{seed}")
        self.ruby = make_line_pool(rng, RUBY_TOKENS, 6000, 2)
        self.js = make_line_pool(rng, JS_TOKENS, 6000, 4)
        # Low-entropy byte map: code-like sections of a binary use 16 symbols, a few of them very common.
        alphabet = bytes(rng.sample(range(256), 16))
        weighted = []
        for j in range(16):
            weighted += [alphabet[j]] * max(1, round(64 * 0.75 ** j))
        self.low_map = bytes((weighted * 2)[:256])

    def text(self, rng, pool, size):
        out = []
        total = 0
        while total < size:
            chunk = rng.choices(pool, k=256)
            s = "".join(chunk)
            out.append(s)
            total += len(s.encode("utf-8"))
        data = "".join(out).encode("utf-8")[:size]
        return data

    def binary(self, rng, size, header):
        # A mix of high-entropy blocks, code-like low-entropy blocks, padding and string tables.
        parts = [header]
        total = len(header)
        while total < size:
            kind = rng.random()
            n = rng.randrange(2048, 16384)
            if kind < 0.14:
                block = rng.randbytes(n)
            elif kind < 0.70:
                block = rng.randbytes(n).translate(self.low_map)
            elif kind < 0.84:
                block = bytes(n)
            else:
                block = self.text(rng, self.js, n)
            parts.append(block)
            total += n
        return b"".join(parts)[:size]

    def mostly_random(self, rng, size, header):
        parts = [header]
        total = len(header)
        while total < size:
            n = rng.randrange(8192, 65536)
            if rng.random() < 0.9:
                block = rng.randbytes(n)
            else:
                block = rng.randbytes(n).translate(self.low_map)
            parts.append(block)
            total += n
        return b"".join(parts)[:size]

    def make(self, kind, rng, size):
        if size == 0:
            return b""
        if kind == "bin":
            return self.binary(rng, size, b"MZ\x90\x00" + bytes(60))
        if kind == "skp":
            return self.mostly_random(rng, size, b"\xff\xfe\xff\x0eS\x00k\x00e\x00t\x00c\x00h\x00U\x00p\x00")
        if kind == "js":
            return self.text(rng, self.js, size)
        if kind in ("rb", "misc"):
            return self.text(rng, self.ruby, size)
        header = {"png": b"\x89PNG\r\n\x1a\n", "jpg": b"\xff\xd8\xff\xe0", "rbe": b"", "style": b"PK\x03\x04"}[kind]
        return (header + rng.randbytes(size))[:size]


def split_budget(rng, total, count):
    """Sizes for `count` files summing to about `total`, spread like real files (a few large, many small)."""
    if count <= 0:
        return []
    weights = [rng.lognormvariate(0, 1.0) for _ in range(count)]
    s = sum(weights)
    return [max(1, int(total * w / s)) for w in weights]


def ext_name(rng, i):
    if i % 8 == 3:
        return CN_NAMES[(i // 8) % len(CN_NAMES)] + (f" {i // 80}" if i >= 80 else "")
    return f"{rng.choice(VENDORS)}_{rng.choice(WORDS)}{rng.choice(WORDS)}_{i:02d}"


def plan_version(args, version):
    """Returns a list of (relative path under roaming, kind, size)."""
    rng = random.Random(f"plan:{args.seed}:{args.scale}:{version}")
    files = []
    n_ext = max(3, round(EXTENSIONS * args.scale))
    exts = [ext_name(rng, i) for i in range(n_ext)]
    plugin_dirs = exts + BUILTINS
    sub = {"rb": ["", "lib", "lib/core"], "rbe": ["", "lib"], "js": ["html", "html/js", "ui/js"],
           "misc": ["", "html", "html/css", "resources"], "png": ["images", "icons", "icons/small"],
           "jpg": ["images", "previews"], "bin": ["bin", "bin/x64", "libraries"], "skp": ["components"]}
    suffix = {"rb": [".rb"], "rbe": [".rbe", ".rbs"], "js": [".js", ".js", ".html", ".css"],
              "misc": [".json", ".txt", ".html", ".css"], "png": [".png"], "jpg": [".jpg"],
              "bin": [".dll", ".so", ".exe", ".bundle"], "skp": [".skp"], "style": [".style"]}

    def scaled(n):
        return max(1, round(n * args.scale))

    # Loaders directly in Plugins, one per extension (built-ins included), counted as Ruby.
    rb_sizes = split_budget(rng, BUDGET["rb"] * args.scale, scaled(COUNT["rb"]))
    for i, d in enumerate(plugin_dirs):
        loader = (".rb", ".rb", ".rb", ".rbs", ".rbe")[i % 5] if d not in ("su_dynamiccomponents",) else ".rbe"
        kind = "rb" if loader == ".rb" else "rbe"
        size = rb_sizes.pop() if (kind == "rb" and rb_sizes) else rng.randrange(800, 4000)
        files.append((f"Plugins/{d}{loader}", kind, size))
    # A few standalone scripts without a folder, and a disabled one.
    for j in range(3):
        if rb_sizes:
            files.append((f"Plugins/standalone_{rng.choice(WORDS)}_{j}.rb", "rb", rb_sizes.pop()))
    files.append(("Plugins/old_tool.rb!", "rb", 1200))

    name_seq = {}

    def fresh_name(folder, kind):
        k = (folder, kind)
        name_seq[k] = name_seq.get(k, 0) + 1
        return f"{rng.choice(WORDS)}_{rng.choice(WORDS)}_{name_seq[k]:03d}{rng.choice(suffix[kind])}"

    for kind in ("rb", "rbe", "js", "misc", "png", "jpg", "bin"):
        sizes = rb_sizes if kind == "rb" else split_budget(rng, BUDGET[kind] * args.scale, scaled(COUNT[kind]))
        for size in sizes:
            d = rng.choice(plugin_dirs)
            s = rng.choice(sub[kind])
            folder = f"Plugins/{d}" + (f"/{s}" if s else "")
            files.append((f"{folder}/{fresh_name(folder, kind)}", kind, size))

    # .skp: half templates, half components inside extensions.
    skp_sizes = split_budget(rng, BUDGET["skp"] * args.scale, scaled(COUNT["skp"]))
    templates = []
    for i, size in enumerate(skp_sizes):
        if i % 2 == 0:
            name = ["建筑 毫米", "Architectural Millimeters", "Interior Design", "室内 设计 模板",
                    "Landscape Meters", "Woodworking Inches"][(i // 2) % 6]
            rel = f"Templates/{name} {i // 12:02d}.skp" if i >= 12 else f"Templates/{name}.skp"
            templates.append(rel)
            files.append((rel, "skp", size))
        else:
            d = rng.choice(exts)
            files.append((f"Plugins/{d}/components/{fresh_name(d, 'skp')}", "skp", size))
    # Styles: a few subfolders, Chinese names.
    for i, size in enumerate(split_budget(rng, BUDGET["style"] * args.scale, scaled(COUNT["style"]))):
        folder = ["Styles", "Styles/手绘 风格", "Styles/Assorted Styles", "Styles/Sketchy Edges"][i % 4]
        files.append((f"{folder}/风格 样式 {i:02d}.style" if i % 3 == 0 else f"{folder}/Style {i:02d}.style",
                      "style", size))

    # Shapes that catch mistakes: empty files, a deep chain, a Chinese folder with spaces.
    files += [("Plugins/empty_loader.rb", "rb", 0), (f"Plugins/{exts[0]}/EMPTY.txt", "misc", 0),
              ("Templates/empty.skp", "skp", 0), ("Styles/空 样式.style", "style", 0)]
    deep = "Plugins/" + exts[1] + "/" + "/".join(f"level{k}" for k in range(12))
    files.append((f"{deep}/deep file.rb", "rb", 2048))
    files.append((f"Plugins/{CN_NAMES[5]}/子 目录/说明 文件.txt", "misc", 3000))
    empty_dirs = ["Plugins/empty_extension_folder", "Styles/空文件夹"]
    return files, exts, templates, empty_dirs


TINY_KINDS = ["rb"] * 40 + ["js"] * 30 + ["misc"] * 10 + ["bin"] * 10 + ["png"] * 10
TINY_PER_FOLDER = 250


def plan_tiny(args, version):
    """Many small files: 1 to 4 KB each, 250 to an extension folder, a few in Templates and Styles."""
    rng = random.Random(f"tiny:{args.seed}:{args.files}:{version}")
    suffix = {"rb": ".rb", "js": ".js", "misc": ".json", "bin": ".dll", "png": ".png"}
    folders = max(1, (args.files + TINY_PER_FOLDER - 1) // TINY_PER_FOLDER)
    exts = [ext_name(rng, i) for i in range(folders)]
    files = []
    for i in range(args.files):
        kind = rng.choice(TINY_KINDS)
        if i % 100 == 99:
            rel = f"Styles/small/s{i:06d}.style" if i % 200 == 199 else f"Templates/small/t{i:06d}.skp"
            kind = "style" if i % 200 == 199 else "skp"
        else:
            d = exts[i // TINY_PER_FOLDER]
            sub = ("", "lib", "html/js", "images")[(i // 7) % 4]
            rel = f"Plugins/{d}/" + (f"{sub}/" if sub else "") + f"f{i:06d}{suffix[kind]}"
        files.append((rel, kind, rng.randrange(1024, 4097)))
    return files, exts, [], []


def plan_large(args, version):
    """A few files of random bytes, the size of large installers or texture packs."""
    size = int(args.file_mib * MIB)
    files = [(f"Plugins/large_assets/pack_{i:02d}.bin", "random", size) for i in range(args.files)]
    return files, ["large_assets"], [], []


def shared_prefs(rng, version):
    commands = ["Edit/Copy", "Edit/Paste", "Edit/Undo", "Edit/Redo", "Tools/Push/Pull", "Tools/Move",
                "Tools/Rotate", "Tools/Scale", "Tools/Offset", "Tools/Tape Measure", "Camera/Orbit",
                "Camera/Pan", "Camera/Zoom Extents", "Draw/Line", "Draw/Rectangle", "Draw/Circle",
                "Extensions/Fredo6/RoundCorner", "Extensions/扩展/批量材质", "View/Hidden Geometry", "File/Save"]
    keys = ["Ctrl+C", "Ctrl+V", "Ctrl+Z", "Ctrl+Y", "P", "M", "Q", "S", "F", "T", "O", "H", "Shift+Z",
            "L", "R", "C", "Alt+R", "Alt+M", "Alt+H", "Ctrl+S"]
    n = len(commands)
    return {
        "Shared for All Computers": {
            "Preferences": {
                "AutoSave": True, "AutoSaveMinutes": 5, "CreateBackup": True, "Units": "Millimeters",
                "ShowWelcome": False, "CheckForUpdates": False, "RecentFileCount": 10,
            },
            "Colors": {"Background": [255, 255, 255], "Selection": [0, 0, 255]},
        },
        "Windows Only": {
            "Settings": {
                "Num_Shortcuts": n,
                "Shortcuts": [f"{c}\t{k}" for c, k in zip(commands, keys)],
                "ToolbarLayout": f"SketchUp {version}",
            },
        },
        "Statistics": {"Launches": rng.randrange(100, 5000)},
    }


def private_prefs(rng, version, exts, templates, roaming_win):
    extensions = {}
    for e in exts + BUILTINS:
        extensions[e] = {"Enabled": rng.random() < 0.9, "LoadOnStart": True, "Version": f"{rng.randrange(1, 9)}.0"}
    default = templates[0].split("/", 1)[1] if templates else "Architectural Millimeters.skp"
    alt = templates[1].split("/", 1)[1] if len(templates) > 1 else default
    return {
        "This Computer Only": {
            "Extensions": extensions,
            "Preferences": {
                "DefaultTemplate": roaming_win + "\\Templates\\" + default.replace("/", "\\"),
                "DefaultTemplate" + version[-2:]: roaming_win + "\\Templates\\" + alt.replace("/", "\\"),
                "GraphicsQuality": 2,
                "UseFastFeedback": True,
            },
            "Application": {"LanguageOverride": "zh-CN", "Locale": "zh_CN", "WindowWidth": 1600},
            "Display": {"Width": 2560, "Height": 1440},
            "File Locations": {
                "Models": "C:\\Users\\张三\\Documents\\模型",
                "Templates": roaming_win + "\\Templates",
                "LanguagePack": "C:\\Program Files\\SketchUp\\Resources\\zh-CN",
            },
            "RecentFiles": {"File0": "C:\\Users\\张三\\Documents\\模型\\住宅 方案.skp"},
            "MainWindow": {"X": 0, "Y": 0, "Maximized": True},
            "Workspace\\Trays": {"Default Tray": {"Visible": True}},
        },
    }


def write_tree(root, files, content, seed, scale, version):
    made = set()
    for rel, kind, size in files:
        path = os.path.join(root, *rel.split("/"))
        folder = os.path.dirname(path)
        if folder not in made:
            os.makedirs(folder, exist_ok=True)
            made.add(folder)
        rng = random.Random(f"file:{seed}:{scale}:{version}:{rel}")
        with open(path, "wb") as f:
            if kind == "random":
                # In pieces, so that a file of any size needs little memory here.
                left = int(size)
                while left > 0:
                    n = min(left, 16 * MIB)
                    f.write(rng.randbytes(n))
                    left -= n
            else:
                f.write(content.make(kind, rng, int(size)))


def generate(args):
    content = Content(args.seed)
    totals = {"files": 0, "bytes": 0}
    for version in args.versions:
        if any(bad in version for bad in ("/", "\\", "..")):
            sys.exit(f"invalid version: {version}")
        roaming = os.path.join(args.out_dir, "Roaming", "SketchUp", f"SketchUp {version}", "SketchUp")
        local = os.path.join(args.out_dir, "Local", "SketchUp", f"SketchUp {version}", "SketchUp")
        plan = {"scale": plan_version, "tiny": plan_tiny, "large": plan_large}[args.shape]
        files, exts, templates, empty_dirs = plan(args, version)
        write_tree(roaming, files, content, args.seed, args.scale, version)
        for d in ["Plugins", "Templates", "Styles"] + empty_dirs:
            os.makedirs(os.path.join(roaming, *d.split("/")), exist_ok=True)
        os.makedirs(local, exist_ok=True)
        rng = random.Random(f"prefs:{args.seed}:{version}")
        roaming_win = f"C:\\Users\\张三\\AppData\\Roaming\\SketchUp\\SketchUp {version}\\SketchUp"
        with open(os.path.join(roaming, "SharedPreferences.json"), "w", encoding="utf-8", newline="\n") as f:
            json.dump(shared_prefs(rng, version), f, ensure_ascii=False, indent=2)
        with open(os.path.join(local, "PrivatePreferences.json"), "w", encoding="utf-8", newline="\n") as f:
            json.dump(private_prefs(rng, version, exts, templates, roaming_win), f, ensure_ascii=False, indent=2)
        totals["files"] += len(files)
        totals["bytes"] += sum(int(s) for _, _, s in files)
    return totals


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    totals = generate(args)
    print(f"{args.out_dir}: {len(args.versions)} version(s), {totals['files']} files in Plugins/Templates/Styles, "
          f"{totals['bytes'] / MIB:.1f} MiB")


if __name__ == "__main__":
    main()
