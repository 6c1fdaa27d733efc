#!/usr/bin/env python3
"""Checks that every quoted #include runs down the layers, never up, and that
the bodies declared in a header of core/ sit in its header's area.

Trees, bottom to top: library/ < core/ < client/, server/ (same height, never
each other) < Products/. Inside core/, the areas (first-level folders) are
ordered bottom to top by core/LAYERS. tests/, bench/ and the rest are not checked.

An area may order its own sub-folders bottom to top in its own LAYERS file
(core/Area/LAYERS, same syntax); there the line "." stands for the files
directly in the area folder, which sit above every sub-folder when it is
absent. Inside such an area a file includes its own sub-folder and those
listed before it, never one listed after, and the rules on bodies below hold
per sub-folder.

In an area's own LAYERS, a line "Object: piece ..." names the pieces that the
object declared in the area's Object.h holds (files directly in the area, by
stem: piece.h, piece.cpp): no piece includes Object.h or names Object outside
comments and strings, so nothing runs from a piece back up to its holder;
nor does a piece include another piece's header or name a class that another
piece's header defines at namespace level, so the pieces never reach each
other (the holder passes what one needs of another).

A class is declared in the area of the header that holds its definition
(`class X {` or `class X : ...`); a source file outside that area that defines
one of its members (`X::f(`, `X::X(`, `T X::value =` at the start of a line) is
an offence, named by file and line. A name declared in two areas is left out.
Likewise a function defined at the start of a line whose name a header of
another area of core/ that the source file includes declares, unless a header
of the file's own area that it includes declares it too (an overload).

A role of the context (a struct of a header of core/ that names its key as
`static constexpr ContextRole role`, what one kind of caller uses of the
engine context) sits in the lowest area of core/ that uses it (names it),
and its header names (forward declares) only classes of its own area or below.
Inside an area with its own LAYERS the same holds for its sub-folders: a role
sits in the lowest sub-folder of its area that uses it, and names no class of
a sub-folder above its own.

A function that runs per audio block or per voice (PER_BLOCK below names
them) takes the roles it uses when its object is made: a role lookup on the
context (`get<Role>()`, Role a role of the context) in its body is an
offence, named by file and line. A body runs from the definition (its name at
the start of a line) to its closing brace.

Usage: check-layers.py [ROOT]   (ROOT: the repository; default: the one holding this script)
Exit: 0 clean, 1 offences found (each named by file and line), 2 malformed core/LAYERS or area LAYERS.
"""
import os
import re
import sys
from fnmatch import fnmatchcase
from pathlib import Path

# The functions that run per audio block or per voice, by qualified name: "Class::function" for a member
# defined out of its class, "Stem::function" for a free function of a source file Stem.cpp; "*" matches any
# run of a name's characters. Their bodies look no role up on the context.
PER_BLOCK = [
    # Every block: the engine's block and its threads' renders, each processor's turn, the effect racks.
    "*::processBlock", "*::renderBlock", "*::process", "*::reportCycles", "SystemCost::update",
    "Track::writeSoundingDataOutputs", "EffectRackProcessing::*",
    # Every MIDI message a block handles, every voice started or freed.
    "EngineMidi::processMidiMessage", "PerformanceNotePath::dispatchMidiMessage", "Voice::free",
    "WaveSequencerBase::registerOscillatorVoice",
    # A sample lane's start, service and stop, and the edit jobs they post; an arpeggiator's tables and events.
    "PcmOsc::*Voice*", "PcmOsc::startSample", "PcmOsc::clearLane", "PcmOsc::holdStartCache",
    "PcmOsc::releaseLaneStartCache", "PcmOsc::postJob", "ArpEngine::shared", "ArpEngine::eventPool",
    "ArpEngine::components",
]

HEIGHT = {"library": 0, "core": 1, "client": 2, "server": 2, "Products": 3}
TEST_TREES = {"tests", "bench"}
# Where an include is looked for after the including file's own folder; "" is the root.
ROOTS = ["core", "library", "client", "server", "Products/Common/MainLib",
         "Products/Common/Applications/Source", ""]
CPP = (".h", ".hpp", ".cpp", ".cc", ".inl")
SCHEMA = (".proto", ".fbs")
# Generated wire schema (protobuf, rpcz, gRPC, FlatBuffers): its own library, below all.
GENERATED = (".pb.h", ".rpcz.h", ".grpc.pb.h", "_generated.h")
INCLUDE = re.compile(r'\s*#\s*include\s*"([^"]+)"')
# A class or struct definition in a header: its name.
CLASS = re.compile(r'^\s*(?:template\s*<.*>\s*)?(?:class|struct)\s+(?:\[\[\w+\]\]\s+)?(\w+)\s*(?:final\s*)?(?:[:{]|$)')
# A member defined at the start of a line: the qualified name's classes and the member.
# A function at the start of a line, unqualified: its name (a declaration in a header, a body in a source file).
FUNCTION = re.compile(r'^(?!\s|static\b|using\b|namespace\b|return\b|typedef\b|friend\b|template\b|class\b|struct\b'
                      r'|enum\b|#)(?:[\w:<>,*&]+[\s*&]+)+(\w+)\s*\(')
MEMBER = re.compile(r'^(?!\s|using\b|namespace\b|return\b|typedef\b|friend\b)(?:[\w:<>,*&\s]*?[\s*&])?((?:\w+(?:<[^<>()]*>)?::)+)(~?\w+|operator\b[^(]*)\s*(\(|=|\{|\[)')


def fail_layers(errors):
    for e in errors:
        print(f"check-layers: {e}", file=sys.stderr)
    sys.exit(2)


def holds_sources(folder):
    return any(name.endswith(CPP + SCHEMA) for _, _, names in os.walk(folder) for name in names)


def read_order(root, folder, what, allow_dot):
    """Returns {name: rank} from folder/LAYERS, or exits 2 when it is malformed or leaves out a
    sub-folder with sources; what names the folders it lists ("area", "sub-folder")."""
    path, name = root / folder / "LAYERS", f"{folder}/LAYERS"
    folders = {d.name for d in (root / folder).iterdir() if d.is_dir() and holds_sources(d)}
    rank, first_line, errors, holds = {}, {}, [], {}
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        words = line.split("#", 1)[0].split()
        if not words:
            continue
        entry = words[0]
        if allow_dot and entry.endswith(":"):
            holder = entry[:-1]
            if not (root / folder / f"{holder}.h").is_file():
                errors.append(f"{name}:{number}: {folder}/{holder}.h, the holder of pieces, does not exist")
            for piece in words[1:]:
                if not any((root / folder / f"{piece}{ext}").is_file() for ext in (".h", ".cpp")):
                    errors.append(f"{name}:{number}: piece \"{piece}\" has no file in {folder}/")
            if not words[1:]:
                errors.append(f"{name}:{number}: {holder} holds no piece")
            holds[holder] = words[1:]
            continue
        if entry in rank:
            errors.append(f"{name}:{number}: {what} \"{entry}\" listed twice (first on line {first_line[entry]})")
        elif not (allow_dot and entry == ".") and (
                "/" in entry or entry in (".", "..") or not (root / folder / entry).is_dir()):
            errors.append(f"{name}:{number}: {what} \"{entry}\" is not a folder of {folder}/")
        else:
            rank[entry], first_line[entry] = len(rank), number
    noun = "area folder" if what == "area" else what
    errors += [f"{name}: {noun} {folder}/{f}/ is not listed" for f in sorted(folders - rank.keys())]
    if errors:
        fail_layers(errors)
    if allow_dot:
        HOLDS[folder] = holds
    return rank


# {area folder: {holder: [pieces]}} from the areas' own LAYERS.
HOLDS = {}
COMMENT_OR_STRING = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)


# A class or struct defined at namespace level (not indented): a piece's own classes.
TOP_CLASS = re.compile(r'^(?:template\s*<.*>\s*)?(?:class|struct)\s+(?:\[\[\w+\]\]\s+)?(\w+)\s*(?:final\s*)?(?:[:{]|$)')


def pieces_naming_holders(root):
    """Offences for pieces that include their holder's header or another piece's, or name their holder or
    another piece's class (see the docstring)."""
    found = []
    for folder, holds in sorted(HOLDS.items()):
        for holder, pieces in sorted(holds.items()):
            # {header: the pattern of the class names that reach it}
            targets = {Path(folder) / f"{holder}.h": re.compile(rf"\b{re.escape(holder)}\b")}
            for piece in pieces:
                header = root / folder / f"{piece}.h"
                names = [m[1] for m in map(TOP_CLASS.match, header.read_text(encoding="utf-8", errors="replace")
                                           .splitlines()) if m] if header.is_file() else []
                words = re.compile(r"\b(" + "|".join(map(re.escape, names)) + r")\b") if names else None
                targets[Path(folder) / f"{piece}.h"] = words
            for piece in pieces:
                for ext in (".h", ".cpp"):
                    path = root / folder / f"{piece}{ext}"
                    if not path.is_file():
                        continue
                    source = path.relative_to(root)
                    own = Path(folder) / f"{piece}.h"
                    text = path.read_text(encoding="utf-8", errors="replace")
                    for number, line in enumerate(text.splitlines(), 1):
                        match = INCLUDE.match(line)
                        target = match and resolve(root, path, match[1])
                        if target in targets and target != own:
                            why = (f"{holder} holds {piece}" if target.stem == holder
                                   else f"{target.stem} is another piece of {holder}")
                            found.append(f"{source}:{number}: includes \"{match[1]}\": {why}")
                    code = COMMENT_OR_STRING.sub(lambda m: re.sub(r"[^\n]", " ", m[0]), text)
                    for number, line in enumerate(code.splitlines(), 1):
                        if INCLUDE.match(line):
                            continue
                        for target, words in targets.items():
                            named = target != own and words and words.search(line)
                            if named and target.stem == holder:
                                found.append(f"{source}:{number}: names {holder}, which holds {piece}")
                            elif named:
                                found.append(f"{source}:{number}: names {named[1]}, a class of {target.stem}, "
                                             f"another piece of {holder}")
    return found


def read_layers(root):
    """Returns ({area: rank} from core/LAYERS, {area: {sub-folder: rank}} from the areas' own LAYERS),
    or exits 2 when one is malformed. "." ranks the files directly in an area; absent, above all."""
    core = root / "core"
    folders = {d.name for d in core.iterdir() if d.is_dir() and holds_sources(d)} if core.is_dir() else set()
    if not (core / "LAYERS").is_file():
        if folders:
            fail_layers([f"core/LAYERS is missing (core/ has areas: {', '.join(sorted(folders))})"])
        return {}, {}
    rank = read_order(root, "core", "area", False)
    sub_rank = {}
    for area in rank:
        if (core / area / "LAYERS").is_file():
            order = read_order(root, f"core/{area}", "sub-folder", True)
            order.setdefault(".", len(order))
            sub_rank[area] = order
    return rank, sub_rank


def resolve(root, including, name):
    """Repository-relative path of the file an include names, or None when it is external."""
    for base in [including.parent] + [root / r for r in ROOTS]:
        candidate = os.path.normpath(base / name)
        if os.path.isfile(candidate):
            relative = os.path.relpath(candidate, root)
            return None if relative.startswith("..") else Path(relative)
    return None


def sub_folder(path):
    """The sub-folder of its area that a file of an area of core/ sits in; "." directly in the area."""
    return path.parts[2] if len(path.parts) > 3 else "."


def offence(source, target, rank, sub_rank):
    """Why an include from source to target (both repository-relative) runs upward, or None."""
    own, other = source.parts[0], target.parts[0]
    if other in TEST_TREES:
        return "includes test code"
    if other not in HEIGHT:
        return None
    if {own, other} == {"client", "server"}:
        return "client/ and server/ never include each other"
    if HEIGHT[other] > HEIGHT[own]:
        return f"{own}/ lies below {other}/"
    if own == other == "core" and len(source.parts) > 2 and len(target.parts) > 2:
        own, other = source.parts[1], target.parts[1]
        if other not in rank:
            return f"core/{other}/ is no area of core/LAYERS"
        if rank[other] > rank[own]:
            return f"area {own} lies below {other} in core/LAYERS"
        if own == other and own in sub_rank:
            area, order, own, other = own, sub_rank[own], sub_folder(source), sub_folder(target)
            if other not in order:
                return f"core/{area}/{other}/ is no sub-folder of core/{area}/LAYERS"
            if order[other] > order[own]:
                return (f"{area}/{'' if own == '.' else own + '/'} lies below "
                        f"{area}/{'' if other == '.' else other + '/'} in core/{area}/LAYERS")
    return None


def place(source, sub_rank):
    """Where a file sits: (area, sub-folder or "." in an area with its own LAYERS, else None) for a file in
    an area of core/, else (tree, None)."""
    if source.parts[0] != "core" or len(source.parts) < 3:
        return source.parts[0], None
    area = source.parts[1]
    return area, sub_folder(source) if area in sub_rank else None


def folder_of(where):
    """The folder below core/ that a place names."""
    area, sub = where
    return area if sub in (None, ".") else f"{area}/{sub}"


def class_places(root, sub_rank):
    """{class name: its places} for the classes defined in headers of the checked trees; a name defined in
    two areas or trees is left out (one defined in two sub-folders of an area keeps both)."""
    places = {}
    for tree in HEIGHT:
        for folder, _, names in os.walk(root / tree):
            for name in (n for n in names if n.endswith((".h", ".hpp", ".inl"))):
                path = Path(folder) / name
                for line in path.read_text(encoding="utf-8", errors="replace").splitlines():
                    match = CLASS.match(line)
                    if match:
                        places.setdefault(match[1], set()).add(place(path.relative_to(root), sub_rank))
    return {name: found for name, found in places.items() if len({area for area, _ in found}) == 1}


def misplaced_bodies(source, text, places, sub_rank):
    """Offences for members defined in source of classes whose header lies in another area of core/ (or in
    another sub-folder of an area with its own LAYERS)."""
    own, found = place(source, sub_rank), []
    for number, line in enumerate(text.splitlines(), 1):
        match = MEMBER.match(line)
        if not match:
            continue
        # The outermost known class of the qualified name decides (Outer::Inner::f is Outer's).
        owners = [q for q in re.sub(r"<[^<>()]*>", "", match[1]).split("::") if q in places]
        if not owners:
            continue
        wheres = places[owners[0]]
        where = next(iter(wheres))
        if where[0] in HEIGHT:
            continue
        if where[0] != own[0]:
            folder = where[0]
        elif len(wheres) == 1 and where != own:
            folder = folder_of(where)
        else:
            continue
        found.append(f"{source}:{number}: defines {'::'.join(owners)}::{match[2].strip()}, "
                     f"a member of a class declared in core/{folder}/")
    return found


def declared_functions(path, cache={}):
    """The names of the functions a header declares at the start of a line."""
    if path not in cache:
        text = path.read_text(encoding="utf-8", errors="replace")
        cache[path] = {m[1] for m in map(FUNCTION.match, text.splitlines()) if m}
    return cache[path]


def misplaced_functions(root, source, text, headers, sub_rank):
    """Offences for functions defined in source that a header of another area of core/ (or of another
    sub-folder of an area with its own LAYERS) declares and no header of its own place does (an overload of
    its own place is its own)."""
    own, found = place(source, sub_rank), []
    elsewhere = [h for h in headers if h.parts[0] == "core" and len(h.parts) > 2 and place(h, sub_rank) != own]
    own_names = set().union(*(declared_functions(root / h) for h in headers if place(h, sub_rank) == own))
    for number, line in enumerate(text.splitlines(), 1):
        match = FUNCTION.match(line)
        if not match or line.rstrip().endswith(";") or match[1] in own_names:
            continue
        for header in elsewhere:
            if match[1] in declared_functions(root / header):
                found.append(f"{source}:{number}: defines {match[1]}, a function declared in {header}")
    return found


ROLE = re.compile(r'^\s*static\s+constexpr\s+ContextRole\s+role\b')
FORWARD = re.compile(r'^\s*(?:class|struct)\s+(\w+)\s*;')


def context_roles(root, rank):
    """{role: (its header, repository-relative; the header's text)} for the roles of the context in the areas
    of core/."""
    roles = {}
    for folder, _, names in sorted(os.walk(root / "core")):
        for name in sorted(n for n in names if n.endswith((".h", ".hpp"))):
            path = Path(folder) / name
            text = path.read_text(encoding="utf-8", errors="replace")
            if not any(ROLE.match(line) for line in text.splitlines()):
                continue
            source = path.relative_to(root)
            structs = [m[1] for m in map(CLASS.match, text.splitlines()) if m]
            if structs and len(source.parts) > 2 and source.parts[1] in rank:
                roles[structs[-1]] = (source, text)
    return roles


def misplaced_roles(root, rank, roles, places, sub_rank):
    """Offences for roles of the context that name a class of a higher area (or sub-folder of its area) or sit
    in another area (or sub-folder) than the lowest that uses them."""
    if not roles:
        return []
    found = []
    users = {role: set() for role in roles}
    words = re.compile(r"\b(" + "|".join(roles) + r")\b")
    for folder, _, names in os.walk(root / "core"):
        for name in (n for n in names if n.endswith(CPP)):
            path = Path(folder) / name
            source = path.relative_to(root)
            if len(source.parts) < 3 or source.parts[1] not in rank:
                continue
            for role in set(words.findall(path.read_text(encoding="utf-8", errors="replace"))):
                if source != roles[role][0]:
                    users[role].add(source)
    for role, (source, text) in sorted(roles.items()):
        own, rooms = source.parts[1], sub_rank.get(source.parts[1])
        room = sub_folder(source)
        for number, line in enumerate(text.splitlines(), 1):
            match = FORWARD.match(line)
            where = match and places.get(match[1])
            if not where:
                continue
            area = next(iter(where))[0]
            if area in rank and rank[area] > rank[own]:
                found.append(f"{source}:{number}: role {role} names {match[1]}, a class of core/{area}/ "
                             f"above its own area {own}")
            elif area == own and rooms is not None:
                lowest = min((sub for _, sub in where if sub in rooms), key=rooms.get, default=room)
                if rooms[lowest] > rooms[room]:
                    found.append(f"{source}:{number}: role {role} names {match[1]}, a class of "
                                 f"{folder_of((own, lowest))}/ above its own sub-folder {folder_of((own, room))}/")
        if users[role]:
            lowest = min(users[role], key=lambda user: rank[user.parts[1]])
            if rank[lowest.parts[1]] < rank[own]:
                found.append(f"{source}:1: role {role} sits above its user {lowest} (area {lowest.parts[1]})")
            elif rank[lowest.parts[1]] > rank[own]:
                found.append(f"{source}:1: role {role} sits below all its users; its lowest user "
                             f"{lowest} is in area {lowest.parts[1]}")
            elif rooms is not None:
                lowest = min((user for user in users[role] if user.parts[1] == own),
                             key=lambda user: rooms.get(sub_folder(user), len(rooms)))
                here, there = folder_of((own, room)), folder_of((own, sub_folder(lowest)))
                if rooms.get(sub_folder(lowest), len(rooms)) < rooms[room]:
                    found.append(f"{source}:1: role {role} sits in {here}/, above its user {lowest} ({there}/)")
                elif rooms.get(sub_folder(lowest), len(rooms)) > rooms[room]:
                    found.append(f"{source}:1: role {role} sits in {here}/, below all its users of its area; "
                                 f"its lowest user {lowest} is in {there}/")
    return found


# A role lookup on the context: get<Role>(), the role perhaps qualified by its namespace.
LOOKUP = re.compile(r'\bget\s*<\s*(?:\w+::)*(\w+)\s*>\s*\(')
# A function's name at the start of a line (unindented), perhaps qualified by its classes: a definition when a
# body follows.
DEFINED = re.compile(r'^(?![\s#]|using\b|namespace\b|return\b|typedef\b|friend\b|template\b|class\b|struct\b|enum\b'
                     r'|union\b|else\b|if\b|for\b|while\b|switch\b|case\b|do\b)[\w:<>,*&~\s]*?'
                     r'((?:\w+(?:<[^<>()]*>)?::)*)(~?\w+)\s*\(', re.M)
# What may stand between a function's arguments and its body: qualifiers and a trailing return type.
BEFORE_BODY = re.compile(r"[\s\w&]*(?:->[^{;:]*)?")


def closing(code, start, opening, closer):
    """The index of the bracket that closes the one at start, or len(code)."""
    depth = 0
    for index in range(start, len(code)):
        if code[index] == opening:
            depth += 1
        elif code[index] == closer:
            depth -= 1
            if depth == 0:
                return index
    return len(code)


def function_bodies(source, code):
    """(qualified name, start, end) of each function body in code (comments and strings blanked): the name is
    Class::function, or Stem::function for a free function of source's file Stem."""
    for match in DEFINED.finditer(code):
        arguments = closing(code, match.end() - 1, "(", ")")
        # An initialiser list (a constructor's) or a ';' means no body here.
        after = BEFORE_BODY.match(code, arguments + 1).end()
        if after >= len(code) or code[after] != "{":
            continue
        classes = [q for q in re.sub(r"<[^<>()]*>", "", match[1]).split("::") if q]
        yield "::".join((classes[-1:] or [source.stem]) + [match[2]]), after, closing(code, after, "{", "}")


def per_block_lookups(source, text, roles):
    """Offences for role lookups on the context in the bodies of the functions that PER_BLOCK names."""
    code = COMMENT_OR_STRING.sub(lambda m: re.sub(r"[^\n]", " ", m[0]), text)
    found = []
    for name, start, end in function_bodies(source, code):
        if not any(fnmatchcase(name, pattern) for pattern in PER_BLOCK):
            continue
        for match in LOOKUP.finditer(code, start, end):
            if match[1] in roles:
                number = code.count("\n", 0, match.start()) + 1
                found.append(f"{source}:{number}: {name} runs per block or per voice and looks up the role "
                             f"{match[1]}; hand it over when its object is made")
    return found


def check(root):
    rank, sub_rank = read_layers(root)
    places = class_places(root, sub_rank)
    roles = context_roles(root, rank)
    files, offences = 0, []
    for tree in HEIGHT:
        for folder, _, names in sorted(os.walk(root / tree)):
            for name in sorted(n for n in names if n.endswith(CPP)):
                path = Path(folder) / name
                source = path.relative_to(root)
                files += 1
                if source.parts[0] == "core" and len(source.parts) == 2:
                    offences.append(f"{source}:1: lies directly in core/, in no area of core/LAYERS")
                    continue
                text = path.read_text(encoding="utf-8", errors="replace")
                headers = []
                for number, line in enumerate(text.splitlines(), 1):
                    match = INCLUDE.match(line)
                    if not match or match[1].endswith(GENERATED):
                        continue
                    target = resolve(root, path, match[1])
                    if target:
                        headers.append(target)
                    why = target and offence(source, target, rank, sub_rank)
                    if why:
                        offences.append(f"{source}:{number}: includes \"{match[1]}\" ({target}): {why}")
                if name.endswith((".cpp", ".cc")):
                    offences += misplaced_bodies(source, text, places, sub_rank)
                    offences += misplaced_functions(root, source, text, headers, sub_rank)
                offences += per_block_lookups(source, text, roles)
    offences += pieces_naming_holders(root)
    offences += misplaced_roles(root, rank, roles, places, sub_rank)
    for line in offences:
        print(line)
    if offences:
        print(f"layers: {len(offences)} offences in {files} files", file=sys.stderr)
        return 1
    print(f"layers: {files} files, no upward include, every body in its header's area, every role of the "
          f"context in the lowest area that uses it, no piece reaching another, no role looked up per block")
    return 0


if __name__ == "__main__":
    root = Path(sys.argv[1]).resolve() if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent
    if len(sys.argv) > 2 or not root.is_dir():
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(check(root))
