#!/usr/bin/env python3
"""Expands the declaration manifest into the tables the start-up runner executes.

Usage:
  generate_declarations.py --out DIR MANIFEST...     write the generated sources
  generate_declarations.py --list MANIFEST...        print one declaration per line
  generate_declarations.py --counts MANIFEST...      print the totals per kind and
                                                     the distinct callbacks
  generate_declarations.py --outputs MANIFEST...     print the generated files' names
  generate_declarations.py --synthetic FILE          write a manifest of the full size

The manifest format (README.md of this directory has the long form):

  # comment
  unit <number> [stretch=<number>]
  <kind> [count=<n>] key=value ...

One line is one run of declarations of the same kind and values; count is
the length of the run (1 when left out). A value may vary along the run:
  a|b|c        cycles: declaration i of the run takes item i mod 3
  a,b,c/k      blocks: declaration i takes item (i div k) mod 3
  {expr}       inside a value, replaced by the Python integer expression of
               n, the declaration's index in the run (for example {n+1});
               {expr:02X} formats it (two hexadecimal digits)
A value naming a callback, text or layout identity is one of
  own          a fresh identity for every declaration
  run          one identity for the whole run
  =Label       the identity Label of this unit (shared by every line naming it)
  Name         a global identity: a shared function or text of that name, or
               one of DoNothing, ReturnTrue, ReturnFalse.
Every mistake (an unknown kind or key, a value that does not fit its kind, a
callback used with two instance sizes, a struct whose members do not end at
its size) stops the generator with the manifest's file and line.
"""
import argparse
import os
import re
import sys
from collections import OrderedDict

BASE_SIZE = 280
SAMPLER_FLOAT_BITS = "0x3F800000"  # 1.0f: the one float every sampler state passes

# Functions of the neighbouring services, with the C++ expression of their
# address. Their users share that one address.
CONSTANT_CALLBACKS = {
    "hook": {"DoNothing": "static_cast<EnvironmentHookFunction>(&DoNothing)",
             "SetDefinitionTo64": "&SetDefinitionTo64",
             "SetEffectProgramDefine64": "&SetEffectProgramDefine64"},
    "filter": {"ReturnTrue": "static_cast<CompileFilterFunction>(&ReturnTrue)",
               "ReturnFalse": "static_cast<CompileFilterFunction>(&ReturnFalse)",
               "SharedCompileFilter8": "&SharedCompileFilter8",
               "TestCompileParametersPlatform": "&TestCompileParametersPlatform"},
    "fifth": {"ReturnTrue": "static_cast<FifthCallbackFunction>(&ReturnTrue)"},
    "valuehook": {"DoNothing": "static_cast<EnvironmentHookFunction>(&DoNothing)"},
    "valueop": {"DoNothing": "static_cast<GpuValueOperation>(&DoNothing)"},
    "valuepred": {"ReturnTrue": "static_cast<FifthCallbackFunction>(&ReturnTrue)",
                  "ReturnFalse": "static_cast<FifthCallbackFunction>(&ReturnFalse)"},
    "create": {"SharedCreateInstance10": "&SharedCreateInstance10",
               "SharedCreateInstance16": "&SharedCreateInstance16",
               "SharedCreateInstance17": "&SharedCreateInstance17",
               "CreateProgramInstance304": "&CreateProgramInstance304",
               "CreateProgramInstance328": "&CreateProgramInstance328",
               "CreateProgramInstance336": "&CreateProgramInstance336",
               "CreateEffectProgram296": "&CreateEffectProgram296",
               "CreateEffectProgram304A": "&CreateEffectProgram304A",
               "CreateEffectProgram304B": "&CreateEffectProgram304B",
               "CreateEffectProgram312": "&CreateEffectProgram312",
               "CreateEffectProgram328": "&CreateEffectProgram328"},
    "compiled": {},
}

# The seven operations of a value type, in their order: the identity field of
# each, and (for the module functions made for it) its signature and result.
VALUE_OPERATION_FIELDS = ["valuefactory", "valuelayout", "valuebindings", "valuefilter", "valuehook",
                          "valueop", "valuepred"]
VALUE_OPERATION_FORMS = {
    "valuefactory": ("void* %s(int32_t, const ShaderParameterMap&)", "nullptr"),
    "valuelayout": ("const StaticTypeLayout* %s(int32_t)", "nullptr"),
    "valuebindings": ("void %s(int32_t, const void*, const ShaderObject*, const void*, DrawBindings&)", None),
    "valuehook": ("void %s(const ProgramPermutation&, CompilationEnvironment&)", None),
    "valueop": ("void %s()", None),
}
# The instance sizes the fixed factories make.
CONSTANT_SIZES = {"SharedCreateInstance10": 304, "SharedCreateInstance16": 296,
                  "SharedCreateInstance17": 312, "CreateProgramInstance304": 304,
                  "CreateProgramInstance328": 328, "CreateProgramInstance336": 336,
                  "CreateEffectProgram296": 296, "CreateEffectProgram304A": 304, "CreateEffectProgram304B": 304,
                  "CreateEffectProgram312": 312, "CreateEffectProgram328": 328}

KIND_KEYS = {
    "program": {"count", "group", "kind", "stage", "perm", "size", "create", "compiled", "hook",
                "filter", "fifth", "second", "third", "extra", "name", "build", "localsize", "localmembers"},
    "struct": {"count", "size", "members", "flag", "chain"},
    "blend": {"count"},
    "depth": {"count", "bytes", "release"},
    "raster": {"count", "b0", "b1", "b13"},
    "sampler": {"count", "mode", "axes", "count16", "word", "flag", "release"},
    "resource": {"count", "form", "ctor", "copy", "second", "layout", "byte", "number", "entries", "value"},
    "hoststate": {"count"},
    "heappair": {"count", "variant"},
    "keyedtext": {"count", "units", "flag", "text"},
    "computedfloat": {"count"},
    "intarraypair": {"count"},
    "lock": {"count"},
    "modulefactory": {"count"},
    "hostregistration": {"count", "length"},
    "textcommand": {"count"},
    "clearedrecord": {"count", "size"},
    "exitonly": {"count", "size"},
    "lockobject": {"count", "shape"},
    "formatversion": {"count", "version"},
    "valuetype": {"count", "flags", "second", "op1", "op2", "op3", "op4", "op5", "op6", "op7"},
    "timespan": {"count"}, "starttime": {"count"}, "threadslot": {"count", "exit"}, "uniqueid": {"count"},
    "processor": {"count"}, "chararray": {"count", "length"}, "ninetable": {"count"}, "listtable": {"count"},
    "lockword": {"count"}, "lockedset": {"count"}, "doubleset": {"count"}, "maskpair": {"count"},
    "heapobject72": {"count"}, "zeroedobject24": {"count"}, "sequencedvalue": {"count"},
    "pointerslot": {"count", "slot"}, "namedrecord": {"count", "variant"}, "wallclock": {"count"},
    "twelvetable": {"count"}, "startuproutine": {"count", "record"},
    "boundcall": {"count", "shape"}, "clonedcallable": {"count"}, "predefinedname": {"count"},
    "emptynamestring": {"count"}, "serviceobject": {"count", "type", "ready"},
    "derivedfloat": {"count", "form"}, "suffixstring": {"count"}, "literalstring": {"count"},
    "clampedrecord": {"count"}, "flagsobject": {"count"}, "copiedrecord": {"count"},
    "hostcall": {"count", "form", "type"}, "textint32": {"count", "source"},
    "clearedweakref": {"count", "member"}, "interface": {"count", "paired", "type"}, "twostepservice": {"count"},
    "sharedobject": {"count", "shape"}, "oneelementset": {"count", "source"},
    "platformcopy": {"count"}, "sequencetagged": {"count"}, "subscription": {"count"},
    "literalflags": {"count", "second"}, "factoryobject": {"count"}, "emptydisplaytext": {"count", "slots"}, "archive": {"count"},
    "nameconstant": {"count"},
    "literalkey": {"count", "length", "text"},
    "constructed": {"count", "ctor", "number"},
    "setting": {"count", "kind", "default", "flags", "help", "zero", "alias", "pin", "holder",
                "op", "callable", "value", "second", "third", "flag", "namelength", "with", "callback", "name"},
    "phase": {"count", "apart"},
    "pipeline": {"count", "first", "last"},
    "module": {"length", "factory", "form", "creator", "pin"},
    "handler": {"count", "table", "code", "handler"},
    "numberedtext": {"count", "code"},
    "colour": {"count", "base", "factors"},
    "name": {"count", "form", "encoding", "text", "size", "copy", "as", "of"},
    "text": {"count", "form", "units", "text", "as", "first", "third", "middle", "lit1", "lit2", "lit3", "size",
             "rates", "length", "widened", "head", "segment", "tail"},
}
# Name constants: the forms of Parts' name declarations (one initializer
# each; a table fills all its slots).
NAME_FORMS = {"plain": "Plain", "namedref": "NamedRef", "withint": "WithInteger", "table": "Table",
              "temporary": "Temporary", "indexed": "Indexed", "namedrefcopy": "NamedRefCopy"}
# Text constants: form -> the TextForm of text_declarations.h.
TEXT_FORMS = {"string": "Literal", "measured": "Measured", "joined": "Joined", "hostgroup": "HostGroup",
              "group": "Group", "displaystring": "DisplayFromString", "display": "Display",
              "displaygroup": "DisplayGroup", "framerates": "FrameRates", "numberednames": "NumberedNames",
              "narrow": "Narrow", "widenedjoin": "WidenedJoin"}
# Filler of generated texts that are fixed only by length.
TEXT_FILLER = ".TextOfAHostModuleFixedByItsLength" * 8
# Script bytecode handlers: a handler line declares, per code, its slot
# declaration and, right after it, its name declaration. The tables' sizes
# and the name prefix of each table.
HANDLER_TABLES = {"main": (0, 256, "ScriptOp"), "secondary": (1, 255, "ScriptSecondaryOp")}
# Module registrations: the factory letters of the inventories and the
# factory each names (O: the module's own, one per registration).
MODULE_FACTORIES = {"D": "&CreateDefaultModule", "B": "&CreateBaseModule", "H": "&CreateHostSharedModule"}
MODULE_CREATORS = {"plain": "Plain", "base": "Base", "variant": "Variant", "bound": "Plain"}
# Filler of the generated module names, which are fixed only by length.
MODULE_NAME_FILLER = "ModuleOfTheHostEngineNamedByLength"
SETTING_KINDS = {"int", "float", "string", "bindint", "bindfloat", "bindbool", "command",
                 "bindstring", "bool", "text", "registered", "service", "callback"}
BIND_KINDS = {"int": "bindint", "float": "bindfloat", "bool": "bindbool"}


def deal_defaults(where, table, written, part=1):
    """The settings with default values of a part from its histograms: the
    flags by kind, the int32 defaults (var: a module variable's content),
    the float defaults (zero, and configured values given as
    count/distinct/most shared), the String default lengths (empty or n
    characters), the empty help texts, and the stretch sizes. Written-out
    declarations count in the histograms. Returns (stretch, values) in
    stretch order."""
    def histogram(text, number=int):
        result = []
        for item in filter(None, text.split(",")):
            key, value = item.rsplit(":", 1)
            result += [number(key) if key.lstrip("-").isdigit() else key] * int(value)
        return result
    flags = {k: histogram(table.get("flags_" + k, "")) for k in ("int", "float", "string")}
    ints = histogram(table.get("ints", ""))
    zero_floats = int(table.get("floatzero", "0"))
    total, distinct, most = (int(x) for x in table.get("floatconfigured", "0/0/0").split("/"))
    # Configured values: labels F<k> are the first part's; a later part
    # shares its first floatshared labels with it and names the rest its own.
    shared = int(table.get("floatshared", str(distinct)))

    def label(k):
        return "cfg:F%d" % k if k < shared else "cfg:P%dF%d" % (part, k)
    floats = ["0"] * zero_floats + [label(0)] * most
    rest = total - most
    for i in range(rest):
        floats.append(label(1 + i % (distinct - 1)))
    var_zero = int(table.get("varzero", "-1"))
    strings = histogram(table.get("strings", ""))
    empty_help = int(table.get("emptyhelp", "0"))
    sizes = [tuple(int(x) for x in item.split(":")) for item in table.get("stretches", "").split(",") if item]
    for decl in written:
        v = decl.values
        kind = v["kind"]
        flags[kind].remove(int(v.get("flags", "0"), 0))
        default = v.get("default", "0")
        if kind == "int":
            ints.remove("var" if default.startswith("var:") else int(default))
        if v.get("help") == "empty":
            empty_help -= 1
    counts = {"int": len(ints), "float": len(floats), "string": len(strings)}
    if any(counts[k] != len(flags[k]) for k in counts):
        fail(where, "the defaults and the flags of a kind differ in number")
    if sum(n for _, n in sizes) != sum(counts.values()) + len(written):
        fail(where, "the stretch sizes do not add up to the declarations")
    # Kinds interleaved evenly over the part; each kind's values spread with
    # a stride so that equal values do not bunch in one stretch.
    order, given = [], {k: 0 for k in counts}
    whole = sum(counts.values())
    for i in range(whole):
        kind = max(counts, key=lambda k: (counts[k] * (i + 1) / whole - given[k], k))
        given[kind] += 1
        order.append(kind)

    def spread(values):
        n = len(values)
        stride = next(x for x in range(7, 7 + n + 1) if n == 0 or __import__("math").gcd(x, n) == 1)
        return [values[(i * stride) % n] for i in range(n)]
    pools = {"int": list(zip(spread(ints), spread(flags["int"]))),
             "float": list(zip(spread(floats), spread(flags["float"]))),
             "string": list(zip(strings, flags["string"]))}
    made = []
    written_in = {}
    for decl in written:
        written_in[decl.unit.stretch] = written_in.get(decl.unit.stretch, 0) + 1
    for stretch, size in sizes:
        for _ in range(size - written_in.get(stretch, 0)):
            kind = order.pop(0)
            default, flag = pools[kind].pop(0)
            values = {"kind": kind, "flags": str(flag), "help": "own"}
            if empty_help > 0:
                values["help"], empty_help = "empty", empty_help - 1
            if kind == "int" and default == "var":
                # Module variables: the zero-initialised ones first, then
                # those with configured initial values of their own.
                initial = 0 if var_zero < 0 or var_zero > 0 else 3 + 7 * len(made) % 97
                var_zero -= 1 if var_zero > 0 else 0
                values["default"] = "var:%d" % initial
            elif kind == "int":
                values["default"] = str(default)
            elif kind == "float":
                values["default"] = default
            else:
                values["default"] = "len:%s" % default
            made.append((stretch, values))
    if order or empty_help:
        fail(where, "the stretch sizes leave declarations over")
    return made


def deal_bindings(where, table, rows, pinned):
    """The bound variables of a part from its tables: per stretch the counts
    by kind, the variables zero at load and those with flags other than 0;
    over the part the flags histogram, the zeros and the empty help texts by
    kind, and the stretches holding an alias pair. Pinned declarations
    (written out) count in their stretch. Every figure holds or the
    generator stops."""
    def histogram(text):
        result = {}
        for item in filter(None, text.split(",")):
            key, value = item.split(":")
            result[key] = int(value)
        return result
    flags = {k: [] for k in BIND_KINDS}
    for kind in BIND_KINDS:
        for value, number in histogram(table.get("flags_" + kind, "")).items():
            flags[kind] += [int(value)] * number
    zero = histogram(table.get("zero", ""))
    empty = histogram(table.get("emptyhelp", ""))
    aliases = {int(x) for x in table.get("aliases", "").split(",") if x}
    zero_left = {k: zero.get(k, 0) for k in BIND_KINDS}
    for decl in pinned:
        kind = decl.bind_kind
        if decl.zero:
            zero_left[kind] -= 1
        flags[kind].remove(decl.flags)
    nonzero = {k: [f for f in flags[k] if f] for k in BIND_KINDS}
    zeros_flag = {k: len(flags[k]) - len(nonzero[k]) for k in BIND_KINDS}
    made = []
    for stretch, row in sorted(rows.items()):
        counts = {k: row[k] for k in BIND_KINDS}
        z, n = row["zero"], row["flagged"]
        mine = [d for d in pinned if d.unit.stretch == stretch]
        for d in mine:
            counts[d.bind_kind] -= 1
            z -= d.zero
            n -= d.flags != 0
        plan = []  # (kind, zero, flags, alias)
        if stretch in aliases:
            counts["int"] -= 2
            z -= 2
            zero_left["int"] -= 2
            zeros_flag["int"] -= 2
            plan += [("int", 1, 0, "Alias%d" % stretch)] * 2
        # Zeros: the scarce kinds first.
        zero_of = {}
        for kind in ("bool", "float", "int"):
            take = min(zero_left[kind], counts[kind], z)
            zero_of[kind], z = take, z - take
            zero_left[kind] -= take
        # Flags other than 0: floats while their budget lasts, then ints.
        flagged_of = {"bool": 0}
        for kind in ("float", "int"):
            take = min(len(nonzero[kind]), counts[kind], n)
            flagged_of[kind], n = take, n - take
        if z or n or min(counts.values()) < 0:
            fail(where, "stretch %d: the tables cannot all hold" % stretch)
        for kind in BIND_KINDS:
            for i in range(counts[kind]):
                value = nonzero[kind].pop(0) if i < flagged_of[kind] else 0
                if not value:
                    zeros_flag[kind] -= 1
                plan.append((kind, int(i < zero_of[kind]), value, None))
        made.append((stretch, plan))
    if any(zero_left.values()) or any(nonzero.values()) or any(zeros_flag.values()):
        fail(where, "the per-stretch tables and the part's histograms do not add up")
    # Empty help texts: the first declarations of each kind in stretch order.
    for stretch, plan in made:
        for i, (kind, z, f, alias) in enumerate(plan):
            help_text = "empty" if empty.get(kind, 0) > 0 else "own"
            if help_text == "empty":
                empty[kind] -= 1
            plan[i] = (kind, z, f, alias, help_text)
    for decl in pinned:
        if decl.values.get("help", "own") == "empty":
            empty[decl.bind_kind] -= 1
    if any(empty.values()):
        fail(where, "more empty help texts than bound variables")
    return made
RESOURCE_FORMS = {"static", "copied", "constructed", "datablock", "lock", "heapsingleton",
                  "heap", "thirdbase", "pool", "block152"}
HEAP_LAYOUTS = {"short": "HeapShort", "long": "HeapLong", "fields": "HeapFields", "words": "HeapWords"}
OTHER_KINDS = {"heappair": "HeapSingletonPair", "keyedtext": "KeyedText", "computedfloat": "ComputedFloat",
               "intarraypair": "IntArrayPair", "lock": "Lock", "modulefactory": "ModuleFactory",
               "hostregistration": "HostModuleRegistration",
               "textcommand": "TextCommandHandler", "clearedrecord": "ClearedRecord",
               "nameconstant": "NameConstant", "literalkey": "LiteralKey", "exitonly": "ExitOnly",
               "lockobject": "LockObject", "formatversion": "FormatVersion",
               "timespan": "Timespan", "starttime": "StartTime", "threadslot": "ThreadSlot",
               "uniqueid": "UniqueId", "processor": "Processor", "chararray": "CharArray",
               "ninetable": "NineTable", "listtable": "ListTable", "lockword": "LockWord",
               "lockedset": "LockedSet", "doubleset": "DoubleSet", "maskpair": "MaskPair",
               "heapobject72": "HeapObject72", "zeroedobject24": "ZeroedObject24",
               "sequencedvalue": "SequencedValue", "pointerslot": "PointerSlot", "namedrecord": "NamedRecord",
               "wallclock": "WallClock", "twelvetable": "TwelveTable", "startuproutine": "StartupRoutine",
               "boundcall": "BoundCall", "clonedcallable": "ClonedCallable", "predefinedname": "PredefinedNameValue",
               "emptynamestring": "EmptyNameString", "serviceobject": "ServiceObject",
               "derivedfloat": "DerivedFloat", "suffixstring": "SuffixString", "literalstring": "LiteralString",
               "clampedrecord": "ClampedRecord", "flagsobject": "FlagsObject", "copiedrecord": "CopiedRecord",
               "hostcall": "HostCall", "textint32": "TextInt32",
               "clearedweakref": "ClearedWeakReference", "emptydisplaytext": "EmptyDisplayTexts",
               "archive": "ModuleArchiveObject", "interface": "InterfaceObject",
               "twostepservice": "TwoStepService", "sharedobject": "SharedObject",
               "oneelementset": "OneElementSet", "platformcopy": "PlatformRecordCopy",
               "sequencetagged": "SequenceTaggedArray", "subscription": "Subscription",
               "literalflags": "LiteralFlagsValue", "factoryobject": "FactorySharedObject"}
# The start-up values of common/startup_globals.h, in storage of one size.
STARTUP_VALUE_KINDS = {"timespan", "starttime", "threadslot", "uniqueid", "processor", "chararray", "ninetable",
                       "listtable", "lockword", "lockedset", "doubleset", "maskpair", "heapobject72",
                       "zeroedobject24", "sequencedvalue", "namedrecord", "wallclock", "twelvetable",
                       "startuproutine", "boundcall", "clonedcallable", "predefinedname", "emptynamestring",
                       "serviceobject", "derivedfloat", "suffixstring", "literalstring", "clampedrecord",
                       "flagsobject", "copiedrecord", "hostcall", "textint32",
                       "clearedweakref", "emptydisplaytext", "archive", "interface", "twostepservice",
                       "sharedobject", "oneelementset", "platformcopy", "sequencetagged",
                       "subscription", "literalflags", "factoryobject"}
# The shapes of the shared objects (SharedObjectShape).
SHARED_OBJECT_SHAPES = ["set", "pair", "hostbuilt", "tableonly", "twozero"]
# The forms of a host call without exit step (HostCallForm).
HOST_CALL_FORMS = ["value64", "int32", "double", "ctor", "modulename", "withtwo", "twostep", "noarg",
                   "codepair", "records"]
POINTER_SLOTS = 35
# The lock objects' shapes (LockObjectShape of common/startup_globals.h).
LOCK_SHAPES = ["A", "B", "C", "D", "E", "F", "G", "H", "S3"]


class ManifestError(Exception):
    pass


def fail(where, message):
    raise ManifestError("%s:%d: %s" % (where[0], where[1], message))


# --- Reading --------------------------------------------------------------------

def pick(value, index):
    if value is None:
        return None
    if "/" in value and "," in value:
        items, step = value.rsplit("/", 1)
        items = items.split(",")
        value = items[(index // int(step)) % len(items)]
    elif "|" in value:
        items = value.split("|")
        value = items[index % len(items)]
    def evaluate(match):
        number = eval(match.group(1), {"__builtins__": {}}, {"n": index})
        return format(number, match.group(2) or "d")
    return re.sub(r"\{([^}:]*)(?::([^}]*))?\}", evaluate, value)


def read_manifests(paths):
    lines = []
    for path in paths:
        with open(path, encoding="utf-8") as f:
            for number, raw in enumerate(f, 1):
                text = raw.split("#", 1)[0].strip()
                if text:
                    lines.append(((os.path.basename(path), number), text))
    return lines


class Declaration:
    def __init__(self, unit, kind, where, values):
        self.unit = unit
        self.kind = kind
        self.where = where
        self.values = values
        self.ordinal = 0  # place among the unit's declarations of its family


class Unit:
    def __init__(self, number, stretch, part=0):
        self.number = number
        self.stretch = stretch
        self.part = part
        self.declarations = []
        # Names the unit's generated symbols and texts: units of different
        # stretches may share a number.
        self.tag = "%02d" % number if stretch == 0 else "%02d_%02d" % (stretch, number)
        if part:
            self.tag = "P%d_%03d" % (part, stretch)

    def order(self):
        """The start-up order: the module parts' stretches in turn, the GPU
        program type units standing inside stretch 44 of the first part,
        after that stretch's own declarations."""
        if self.part:
            return (self.part, self.stretch, 0, 0, 0)
        return (1, 44, 1, self.stretch, self.number)


def expand_module_table(where, pairs):
    """A part's module registrations from its inventory: 'ordinal:lengthF'
    items (F the factory letter), the forms of the rows that do not use form
    1, the row with the variant creator and the pinned names."""
    known = {"inventory", "forms", "variant", "pinned"}
    if set(pairs) - known:
        fail(where, "modules takes no key %s" % ", ".join(sorted(set(pairs) - known)))
    def table(key):
        result = {}
        for item in filter(None, pairs.get(key, "").split(",")):
            if ":" not in item:
                fail(where, "'%s' is not ordinal:value" % item)
            ordinal, value = item.split(":", 1)
            if not ordinal.isdigit():
                fail(where, "'%s' is not an ordinal" % ordinal)
            result[int(ordinal)] = value
        return result
    rows = table("inventory")
    if sorted(rows) != list(range(1, len(rows) + 1)):
        fail(where, "the inventory must number its rows 1 to %d" % len(rows))
    forms, pinned = table("forms"), table("pinned")
    variant = {int(v) for v in pairs.get("variant", "").split(",") if v}
    result = []
    for ordinal, value in sorted(rows.items()):
        m = re.fullmatch(r"(\d+)([ODBH])", value)
        if not m:
            fail(where, "row %d: '%s' is not lengthF" % (ordinal, value))
        form = forms.get(ordinal, "1")
        creator = "bound" if form == "3" else "variant" if ordinal in variant else \
            "base" if m.group(2) == "B" else "plain"
        values = {"length": m.group(1), "factory": m.group(2), "form": form, "creator": creator,
                  "_ordinal": ordinal}
        if ordinal in pinned:
            values["pin"] = pinned[ordinal]
        result.append((ordinal, values))
    return result


def expand(lines):
    units = OrderedDict()
    unit = None
    part = 0
    sequence = 0

    def part_unit(where, stretch):
        key = ("part", part, stretch)
        if key not in units:
            units[key] = Unit(0, stretch, part)
        return units[key]

    current_file = None
    # The dealt families' tables, by part.
    bind_tables, bind_rows_of, bind_wheres = {}, {}, {}
    default_tables, default_wheres = {}, {}
    for where, text in lines:
        if where[0] != current_file:
            # A part line holds to the end of its file.
            current_file, part, unit = where[0], 0, None
        words = text.split()
        head = words[0]
        pairs = {}
        for word in (words[1:] if head not in ("unit", "part") else []):
            if "=" not in word:
                fail(where, "'%s' is not key=value" % word)
            key, value = word.split("=", 1)
            if key in pairs:
                fail(where, "key '%s' given twice" % key)
            pairs[key] = value
        if head == "part":
            if len(words) != 2 or words[1] not in ("1", "2"):
                fail(where, "part needs the number 1 or 2")
            part, unit = int(words[1]), None
            continue
        if head == "modules":
            if not part:
                fail(where, "modules stands in a part")
            for ordinal, values in expand_module_table(where, pairs):
                values["_run"] = "modules%d_%d" % (ordinal, where[1])
                values["_index"] = 0
                decl = Declaration(part_unit(where, ordinal), "module", where, values)
                decl.place = (-1, sequence)
                sequence += 1
                decl.unit.declarations.append(decl)
            continue
        if head == "defaults":
            if not part:
                fail(where, "defaults stands in a part")
            default_tables.setdefault(part, {}).update(pairs)
            default_wheres[part] = where
            continue
        if head in ("bindings", "bindrow"):
            if not part:
                fail(where, "%s stands in a part" % head)
            bind_rows = bind_rows_of.setdefault(part, {})
            if head == "bindings":
                bind_tables.setdefault(part, {}).update(pairs)
                bind_wheres[part] = where
            else:
                try:
                    row_stretch = int(pairs.pop("stretch"))
                    bind_rows[row_stretch] = {k: int(v) for k, v in pairs.items()}
                except (KeyError, ValueError):
                    fail(where, "bindrow needs stretch and numbers")
                bind_rows[row_stretch].setdefault("string", 0)
                if set(bind_rows[row_stretch]) != {"int", "float", "bool", "string", "zero", "flagged"}:
                    fail(where, "bindrow takes int, float, bool, zero, flagged and string")
            continue
        if head == "unit":
            if part:
                fail(where, "the declarations of a part name their stretch, not a unit")
            if len(words) < 2 or not words[1].isdigit():
                fail(where, "unit needs a number")
            number = int(words[1])
            pairs = dict(w.split("=", 1) for w in words[2:] if "=" in w)
            stretch = int(pairs.get("stretch", "0"))
            if (stretch, number) in units:
                fail(where, "unit %d given twice" % number)
            unit = Unit(number, stretch)
            units[(stretch, number)] = unit
            continue
        if head not in KIND_KEYS:
            fail(where, "unknown kind '%s'" % head)
        place = None
        if part:
            stretch = pairs.pop("stretch", None)
            if stretch is None or not stretch.isdigit():
                fail(where, "a declaration of a part names its stretch")
            place = int(pairs.pop("place", "0"))
            unit = part_unit(where, int(stretch))
        if unit is None:
            fail(where, "declaration before the first unit line")
        unknown = set(pairs) - KIND_KEYS[head]
        if unknown:
            fail(where, "%s takes no key %s" % (head, ", ".join(sorted(unknown))))
        count = pairs.pop("count", "1")
        if not count.isdigit() or int(count) < 1:
            fail(where, "count must be a positive number")
        run_id = "run%d" % len(unit.declarations)
        for index in range(int(count)):
            values = {key: pick(value, index) for key, value in pairs.items()}
            values["_run"] = run_id + "_" + str(where[1])
            values["_index"] = index
            # A handler is two declarations: its slot, then its name.
            for kind in (("handlerslot", "handlername") if head == "handler" else (head,)):
                decl = Declaration(unit, kind, where, values)
                if place is not None:
                    decl.place = (place, sequence)
                    sequence += 1
                unit.declarations.append(decl)
    for part, bind_rows in sorted(bind_rows_of.items()):
        bind_table, bind_where = bind_tables.get(part, {}), [bind_wheres.get(part)]
        pinned = [d for u in units.values() if u.part == part for d in u.declarations
                  if d.kind == "setting" and d.values.get("kind", "") in BIND_KINDS.values()]
        strings = [d for u in units.values() if u.part == part for d in u.declarations
                   if d.kind == "setting" and d.values.get("kind") == "bindstring"]
        for stretch, row in bind_rows.items():
            # A String variable is written out; it counts in its row.
            mine = [d for d in strings if d.unit.stretch == stretch]
            if len(mine) != row["string"]:
                fail(bind_where[0], "stretch %d: %d String variables written, the row says %d"
                     % (stretch, len(mine), row["string"]))
            row["zero"] -= sum(1 for d in mine if d.values.get("zero", "1") == "1")
        for d in pinned:
            d.bind_kind = {v: k for k, v in BIND_KINDS.items()}[d.values["kind"]]
            d.zero = int(d.values.get("zero", "0"))
            d.flags = int(d.values.get("flags", "0"), 0)
        for stretch, plan in deal_bindings(bind_where[0], bind_table, bind_rows, pinned):
            target = part_unit(bind_where[0], stretch)
            for kind, z, f, alias, help_text in plan:
                values = {"kind": BIND_KINDS[kind], "zero": str(z), "flags": str(f), "help": help_text,
                          "_run": "bind%d" % sequence, "_index": 0}
                if alias:
                    values["alias"] = alias
                decl = Declaration(target, "setting", bind_where[0], values)
                decl.place = (1, sequence)
                sequence += 1
                target.declarations.append(decl)
    for part, default_table in sorted(default_tables.items()):
        default_where = [default_wheres[part]]
        # Settings whose help is a display text belong to another family.
        written = [d for u in units.values() if u.part == part for d in u.declarations
                   if d.kind == "setting" and d.values.get("kind") in ("int", "float", "string")
                   and d.values.get("help") != "display"]
        for stretch, values in deal_defaults(default_where[0], default_table, written, part):
            values.update({"_run": "default%d" % sequence, "_index": 0})
            decl = Declaration(part_unit(default_where[0], stretch), "setting", default_where[0], values)
            decl.place = (2, sequence)
            sequence += 1
            decl.unit.declarations.append(decl)
    for u in units.values():
        if u.part:
            # Families interleave by their place in the stretch.
            u.declarations.sort(key=lambda d: d.place)
    return sorted(units.values(), key=Unit.order)


# --- Resolving identities ---------------------------------------------------------

class Identities:
    """Gives every callback and text a stable identity: equal identities are
    one function (or one text), distinct ones distinct functions."""

    def __init__(self):
        self.table = OrderedDict()  # key -> info dict

    def resolve(self, field, token, decl, number):
        if token is None:
            fail(decl.where, "missing value for %s" % field)
        if token in CONSTANT_CALLBACKS.get(field, {}):
            return ("const", field, token)
        if token == "own":
            key = ("own", field, decl.unit.tag, number)
        elif token == "run":
            key = ("run", field, decl.unit.tag, decl.values["_run"])
        elif token.startswith("="):
            key = ("unit", field, decl.unit.tag, token[1:])
        elif re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", token):
            key = ("global", field, token)
        else:
            fail(decl.where, "'%s' is not an identity of %s" % (token, field))
        if key not in self.table:
            self.table[key] = {"index": len(self.table), "users": 0}
        self.table[key]["users"] += 1
        return key


def as_int(decl, key, low=None, high=None, default=None):
    value = decl.values.get(key)
    if value is None:
        if default is not None:
            return default
        fail(decl.where, "%s needs %s" % (decl.kind, key))
    try:
        number = int(value, 0)
    except ValueError:
        fail(decl.where, "%s=%s is not a number" % (key, value))
    if (low is not None and number < low) or (high is not None and number > high):
        fail(decl.where, "%s=%s is out of range" % (key, value))
    return number


def layout_members(decl, spec):
    """Member list spec: comma list of TYPE[:COMPONENTS][xREPEAT][f]."""
    members = []
    offset = 0
    for item in spec.split(","):
        m = re.fullmatch(r"([2346])(?::([1-4]))?(?:x(\d+))?(f?)", item)
        if not m:
            fail(decl.where, "member '%s' is not TYPE[:COMPONENTS][xREPEAT][f]" % item)
        code = int(m.group(1))
        components = int(m.group(2) or 1)
        repeat = int(m.group(3) or 1)
        flag = 1 if m.group(4) else 0
        if code != 4 and (components != 1 or flag):
            fail(decl.where, "only type 4 takes components or the flag")
        for _ in range(repeat):
            if code == 6:
                offset = (offset + 7) // 8 * 8
                width = 8
            else:
                width = 4 * components if code == 4 else 4
                offset = (offset + 3) // 4 * 4
                if code == 4 and components > 1 and offset // 16 != (offset + width - 1) // 16:
                    offset = (offset + 15) // 16 * 16
            members.append((offset, code, components, flag))
            offset += width
    size = (offset + 15) // 16 * 16
    return members, size


def analyse_module_setting(decl, v):
    """The keys of the module stretches' further setting shapes: a
    command's operation and callable, a registered setting's numbers and
    name length, a change callback's shape, a callback set on a bound
    entry, a name read from a module global or pinned, the help forms."""
    kind = decl.setting
    decl.op = None
    if kind == "command" and "op" in v:
        decl.op = as_int(decl, "op", 14, 19)
    if kind == "callback":
        decl.op = 11
    decl.callable = v.get("callable", "function")
    if decl.callable not in ("function", "lambda", "donothing") or \
            (decl.callable != "function" and decl.op is None):
        fail(decl.where, "callable is function, lambda or donothing, for a command with op= or a callback")
    decl.with_setting = v.get("with", "none")
    if decl.with_setting not in ("none", "bind", "default") or (decl.with_setting != "none" and kind != "callback"):
        fail(decl.where, "with=bind|default is for a change callback that declares its setting")
    if kind == "callback" and (decl.with_setting == "none") == (decl.callable == "lambda"):
        fail(decl.where, "a callback in its holder binds a function; one with its setting a lambda")
    decl.numbers = None
    if kind == "registered":
        decl.numbers = (as_int(decl, "value", -(1 << 31), (1 << 31) - 1), as_int(decl, "second", -(1 << 31), (1 << 31) - 1),
                        as_int(decl, "third", -(1 << 31), (1 << 31) - 1), as_int(decl, "flag", 0, 255))
    elif any(key in v for key in ("value", "second", "third", "flag", "namelength")):
        fail(decl.where, "value, second, third, flag and namelength are for registered settings")
    # namelength counts the terminator.
    decl.name_length = as_int(decl, "namelength", 2, 120, default=0) if "namelength" in v else 0
    decl.entry_callback = v.get("callback")
    if decl.entry_callback and kind not in ("bindint", "bindfloat", "bindbool"):
        fail(decl.where, "callback= is for a bound variable")
    if decl.entry_callback == "boundcall" and kind != "bindfloat":
        fail(decl.where, "callback=boundcall is for a bound float")
    decl.name_from = v.get("name")
    if decl.name_from and not re.fullmatch(r"global|[A-Za-z_][A-Za-z0-9_:]*", decl.name_from):
        fail(decl.where, "name is global or a text constant")
    if decl.help_form == "display" and kind not in ("int", "command"):
        fail(decl.where, "help=display is for int32 settings and commands")
    if decl.help_form == "formatted" and not kind.startswith("bind"):
        fail(decl.where, "help=formatted is for bound variables")
    if kind == "string" and decl.default.startswith("narrow:") and not 1 <= int(decl.default[7:]) <= 30:
        fail(decl.where, "a widened default has 1 to 30 characters")


def text_key(decl, token):
    """The identity of a literal: own (fresh), =Label (one per unit and
    label), Namespace::Constant (a text of a header that readers include)
    or Label (one text for the whole program; each unit keeps its own copy
    of it)."""
    v = decl.values
    if token == "own":
        return ("own", decl.unit.tag, v["_run"], v["_index"])
    if token.startswith("=") and re.fullmatch(r"[A-Za-z][A-Za-z0-9.]*", token[1:]):
        return ("unit", decl.unit.tag, token[1:])
    if re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*::[A-Za-z_][A-Za-z0-9_]*", token):
        return ("pin", token)
    if re.fullmatch(r"[A-Za-z][A-Za-z0-9.]*", token):
        return ("global", token)
    fail(decl.where, "'%s' is not a text: own, =Label, Label or Namespace::Constant" % token)


def add_label(decl, v, labels):
    """Records the declaration under its as= label, which names one
    declaration of its unit."""
    if "as" in v:
        if v["as"] in labels:
            fail(decl.where, "global label '%s' given twice" % v["as"])
        labels[v["as"]] = decl


def analyse_name(decl, v, labels):
    """A name declaration's form, encoding, texts and the earlier globals of
    its unit that it copies."""
    decl.form = v.get("form", "plain")
    if decl.form not in NAME_FORMS:
        fail(decl.where, "a name's form is one of %s" % ", ".join(sorted(NAME_FORMS)))
    encoding = v.get("encoding", "narrow" if decl.form == "namedref" else "wide")
    if encoding not in ("narrow", "wide") or (decl.form == "namedref" and encoding != "narrow"):
        fail(decl.where, "a name's encoding is narrow or wide (a named shared reference's is narrow)")
    decl.narrow = encoding == "narrow"
    decl.size = as_int(decl, "size", 1, 64) if decl.form == "table" else 1
    if "size" in v and decl.form != "table":
        fail(decl.where, "size is for a name table")
    token = v.get("text", "own")
    if decl.form == "table":
        # Slot i of a table labelled L carries the text L.i.
        if token != "own" and not re.fullmatch(r"[A-Za-z][A-Za-z0-9.]*", token):
            fail(decl.where, "a table's text is own or a Label (slot i: Label.i)")
        decl.slot_keys = [text_key(decl, "own") + (i,) if token == "own" else ("global", "%s.%d" % (token, i))
                          for i in range(decl.size)]
        decl.copies = {}
        for item in filter(None, v.get("copy", "").split(",")):
            slot, _, label = item.partition(":")
            if not slot.isdigit() or int(slot) >= decl.size:
                fail(decl.where, "copy names slots of the table: slot:Label")
            source = labels.get(label)
            if source is None or source.kind != "name" or source.form != "plain":
                fail(decl.where, "copy names no plain name constant '%s' declared before it" % label)
            decl.copies[int(slot)] = source
    elif "copy" in v:
        fail(decl.where, "copy is for a name table")
    else:
        decl.text = text_key(decl, token)
    decl.source = None
    if decl.form == "namedrefcopy":
        decl.source = labels.get(v.get("of", ""))
        if decl.source is None or decl.source.kind != "name" or decl.source.form != "namedref":
            fail(decl.where, "a copy names (of=) a named shared reference declared before it")
    elif "of" in v:
        fail(decl.where, "of is for a copy of a named shared reference")
    add_label(decl, v, labels)


def analyse_text(decl, v, labels, lengths):
    """A text declaration's form and the literals, lengths and String
    constants of its unit it reads."""
    decl.form = v.get("form")
    if decl.form not in TEXT_FORMS:
        fail(decl.where, "a text's form is one of %s" % ", ".join(sorted(TEXT_FORMS)))
    f = decl.form
    allowed = {"string": {"units", "text", "as"}, "measured": {"units"}, "joined": {"first", "third", "middle"},
               "hostgroup": {"units"}, "group": {"units"}, "displaystring": {"units"},
               "display": {"lit1", "lit2", "lit3"}, "displaygroup": {"size", "lit2"},
               "framerates": {"rates", "lit2"}, "numberednames": set(), "narrow": {"length", "text"},
               "widenedjoin": {"widened", "head", "segment", "tail"}}[f]
    given = set(v) - {"form", "_run", "_index"}
    if given - allowed:
        fail(decl.where, "a %s text takes no key %s" % (f, ", ".join(sorted(given - allowed))))

    def units_list(text):
        try:
            items = [int(x) for x in text.split(".")]
        except ValueError:
            fail(decl.where, "units=%s is not a list of numbers" % text)
        if any(not 2 <= x <= 200 for x in items):
            fail(decl.where, "a literal has 2 to 200 units with its terminator")
        return items
    decl.units = units_list(v["units"]) if "units" in v else []
    if f in ("string", "measured", "hostgroup", "displaystring") and len(decl.units) != 1:
        fail(decl.where, "a %s text needs units=<code units with the terminator>" % f)
    if f == "group" and len(decl.units) < 2:
        fail(decl.where, "a group needs the units of each of its Strings")
    decl.text = text_key(decl, v.get("text", "own")) if f in ("string", "narrow") else None
    chars = decl.units[0] - 1 if f == "string" else as_int(decl, "length", 1, 200) if f == "narrow" else None
    if decl.text and decl.text[0] == "global" and len(decl.text[1]) > chars:
        fail(decl.where, "text label '%s' is longer than %d characters" % (decl.text[1], chars))
    if f == "string" and decl.text[0] in ("global", "unit"):
        first = lengths.setdefault(decl.text, (decl.units[0], decl.where))
        if first[0] != decl.units[0]:
            fail(decl.where, "text %s has %d units, not %d" % (decl.text[-1], first[0], decl.units[0]))
    if f == "joined":
        decl.parts = []
        for key in ("first", "third"):
            source = labels.get(v.get(key, ""))
            if source is None or source.kind != "text" or source.form != "string":
                fail(decl.where, "%s= names no String constant declared before it" % key)
            decl.parts.append(source)
        decl.middle = as_int(decl, "middle", 1, 64)
    if f == "narrow":
        decl.length = as_int(decl, "length", 1, 200)
    if f == "displaygroup":
        decl.size = as_int(decl, "size", 2, 16)
    if f == "framerates":
        decl.rates = []
        for item in v.get("rates", "").split("."):
            m = re.fullmatch(r"(\d+):(\d+)", item)
            if not m or int(m.group(2)) == 0:
                fail(decl.where, "rates is a list numerator:denominator joined by '.'")
            decl.rates.append((int(m.group(1)), int(m.group(2))))
        if len(decl.rates) != 14:
            fail(decl.where, "the common frame-rate table has 14 entries, not %d" % len(decl.rates))
    if f == "widenedjoin":
        decl.pieces = [as_int(decl, k, 1, 60) for k in ("widened", "head", "segment", "tail")]
    decl.literal_tokens = {k: v.get(k, "own") for k in ("lit1", "lit2", "lit3")}
    for key, token in decl.literal_tokens.items():
        if token != "own":
            text_key(decl, token)  # refuses what is not a text
    add_label(decl, v, labels)


def analyse(units):
    ids = Identities()
    sizes = {}  # creator identity -> instance size
    program_index = {}  # (unit, position) -> storage expression
    errors_where = {}
    handler_codes = set()  # (table, code) of every slot declaration
    literal_lengths = {}  # (unit, text identity) -> characters
    text_lengths = {}  # global text label -> units of the Strings that hold it
    for unit in units:
        counters = {}
        unit_labels = {}  # as= label -> the declaration of the unit that it names
        for decl in unit.declarations:
            family = decl.kind if decl.kind in ("program", "struct", "setting", "phase", "pipeline",
                                                 "resource", "constructed", "module", "handlerslot",
                                                 "handlername", "numberedtext", "colour", "name", "text", "valuetype") else \
                "other" if decl.kind in OTHER_KINDS else "state"
            decl.ordinal = counters.get(family, 0)
            counters[family] = decl.ordinal + 1
            v = decl.values
            n = decl.ordinal
            if decl.kind == "module":
                decl.length = as_int(decl, "length", 3, 64)
                decl.factory = v.get("factory")
                if decl.factory not in ("O", "D", "B", "H"):
                    fail(decl.where, "factory must be O, D, B or H")
                decl.form = as_int(decl, "form", 1, 3, default=1)
                decl.creator = v.get("creator", "base" if decl.factory == "B" else "plain")
                if decl.creator not in MODULE_CREATORS:
                    fail(decl.where, "unknown creator '%s'" % decl.creator)
                if (decl.creator == "base") != (decl.factory == "B") and decl.form != 3:
                    fail(decl.where, "the base creator serves exactly the B factory")
                decl.pin = v.get("pin")
                if decl.pin and not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_:]*", decl.pin):
                    fail(decl.where, "'%s' is not a name constant" % decl.pin)
                decl.module_id = decl.unit.part * 1000 + v["_ordinal"]
                continue
            if decl.kind == "program":
                decl.kind_code = as_int(decl, "kind", 0, 3)
                decl.stage = as_int(decl, "stage", 0, 8)
                decl.perm = as_int(decl, "perm", 1, 1 << 20, default=1)
                decl.size = as_int(decl, "size", BASE_SIZE, 4096)
                if decl.size % 8:
                    fail(decl.where, "instance size %d is not a multiple of 8" % decl.size)
                for field in ("create", "compiled", "hook", "filter", "fifth"):
                    key = ids.resolve(field, v.get(field, "ReturnTrue" if field == "fifth" else None), decl, n)
                    setattr(decl, field, key)
                    if field in ("create", "compiled"):
                        known = CONSTANT_SIZES.get(key[2]) if key[0] == "const" else None
                        size_key = key if key[0] != "const" else ("const", key[2])
                        if known is not None and known != decl.size:
                            fail(decl.where, "%s makes %d-byte instances, not %d" % (key[2], known, decl.size))
                        if size_key in sizes and sizes[size_key][0] != decl.size:
                            fail(decl.where, "%s is used with instance sizes %d and %d (first at line %d)"
                                 % (v[field], sizes[size_key][0], decl.size, sizes[size_key][1][1]))
                        sizes.setdefault(size_key, (decl.size, decl.where))
                        kind_key = ("kind",) + size_key
                        if kind_key in sizes and sizes[kind_key][0] != decl.kind_code:
                            fail(decl.where, "%s serves program types of kinds %d and %d"
                                 % (v[field], sizes[kind_key][0], decl.kind_code))
                        sizes.setdefault(kind_key, (decl.kind_code, decl.where))
                second = v.get("second") or ("=" + v["group"] if "group" in v else None)
                decl.second = ids.resolve("second", second, decl, n)
                decl.third = ("name",) if v.get("third") == "name" else ids.resolve("third", v.get("third"), decl, n)
                extra = v.get("extra", "none")
                # inplace: the declaration builds its own struct type, once per
                # run of the declarations (it declares two things).
                decl.inplace = extra == "inplace"
                # build=inplace: filled field by field and linked into the
                # module's list, the hashed name map and the sorted array.
                decl.built_in_place = v.get("build", "construct") == "inplace"
                if v.get("build", "construct") not in ("construct", "inplace") or \
                        (decl.built_in_place and (decl.inplace or decl.kind_code)):
                    fail(decl.where, "build is construct or inplace (kind 0, no in-place struct type)")
                decl.extra = None if extra in ("none", "inplace") else ids.resolve("extra", extra, decl, n)
                # The in-place struct type: 16 bytes without members unless
                # given (the members follow the struct layout rule).
                if not decl.inplace and ("localsize" in v or "localmembers" in v):
                    fail(decl.where, "localsize and localmembers are for extra=inplace")
                decl.local_size = as_int(decl, "localsize", 16, 1 << 16, default=16) if decl.inplace else 0
                decl.local_members, local_end = layout_members(decl, v["localmembers"]) \
                    if "localmembers" in v else ([], 16)
                if decl.inplace and local_end != decl.local_size:
                    fail(decl.where, "local members end at a struct size of %d, not %d" % (local_end, decl.local_size))
                if (decl.extra or decl.inplace) and decl.size != BASE_SIZE:
                    fail(decl.where, "a program type with a struct type has no members of its own (size 280)")
                if decl.perm > 1 and decl.hook == ("const", "hook", "DoNothing"):
                    fail(decl.where, "a program type with permutations needs its own environment hook")
                program_index[(unit.stretch, unit.number, n + 1)] = decl
            elif decl.kind == "valuetype":
                flags = v.get("flags", "")
                if not re.fullmatch(r"[01]{7}", flags):
                    fail(decl.where, "a value type has seven flags of 0 or 1")
                decl.flag_bytes = [int(c) for c in flags]
                # Numbers apart from the program types' own texts.
                decl.second = ids.resolve("second", v.get("second"), decl, 100000 + n)
                decl.ops = [ids.resolve(VALUE_OPERATION_FIELDS[k],
                                        v.get("op%d" % (k + 1), "ReturnTrue" if k == 6 else None), decl, n * 8 + k)
                            for k in range(7)]
            elif decl.kind == "struct":
                decl.size = as_int(decl, "size", 16, 1 << 20)
                decl.flag = as_int(decl, "flag", 0, 1, default=1)
                spec = v.get("members", "")
                # chain=AppendEffectStructMember32: the effect module's chain
                # of three vectors of four at 0, 16 and 32.
                decl.effect_chain = v.get("chain") is not None
                if decl.effect_chain and (v["chain"] != "AppendEffectStructMember32" or spec):
                    fail(decl.where, "chain is AppendEffectStructMember32, without members")
                decl.members, computed = layout_members(decl, "4:4x3" if decl.effect_chain else spec) \
                    if spec or decl.effect_chain else ([], 16)
                if computed != decl.size:
                    fail(decl.where, "members end at a struct size of %d, not %d" % (computed, decl.size))
            elif decl.kind == "depth":
                parts = v.get("bytes", "").split(".")
                if len(parts) != 14:
                    fail(decl.where, "a depth-stencil state has 14 bytes")
                decl.bytes = [int(p, 16) for p in parts]
            elif decl.kind == "raster":
                decl.bytes = [as_int(decl, "b0", 0, 255), as_int(decl, "b1", 0, 255)] + [0] * 10 + \
                             [1, as_int(decl, "b13", 0, 1, default=0), 0, 0]
            elif decl.kind == "sampler":
                axes = v.get("axes", "")
                axes = [int(a) for a in axes.split(".")] if axes else []
                if len(axes) != 3:
                    fail(decl.where, "a sampler state has three axis codes")
                word = as_int(decl, "word", 0, 0xFFFFFFFF, default=0)
                count16 = as_int(decl, "count16", 0, 255, default=1)
                flt = int(SAMPLER_FLOAT_BITS, 16)
                decl.bytes = [as_int(decl, "mode", 0, 255)] + axes + [0] * 8 + \
                    list(flt.to_bytes(4, "little")) + list(count16.to_bytes(4, "little")) + \
                    list(word.to_bytes(4, "little")) + [as_int(decl, "flag", 0, 1, default=0), 0, 0, 0]
            elif decl.kind == "resource":
                form = v.get("form", "static")
                if form not in RESOURCE_FORMS:
                    fail(decl.where, "unknown resource form '%s'" % form)
                decl.form = form
                decl.ctor = as_int(decl, "ctor", 0, 99, default=0)
                if form == "copied" and not v.get("copy"):
                    fail(decl.where, "a copied value names the start-up value it copies (copy=)")
                decl.second_float = v.get("second")
                if decl.second_float is not None and form != "datablock":
                    fail(decl.where, "only a data block has a second float")
                decl.layout = v.get("layout")
                if (form == "heap") != (decl.layout is not None) or (decl.layout and decl.layout not in HEAP_LAYOUTS):
                    fail(decl.where, "a heap object has a layout (short, long, fields or words), nothing else has")
                # The fields layout's byte and int32; the pool's entries and value.
                decl.number = as_int(decl, "entries", 0, 1 << 20, default=0) if form == "pool" else \
                    as_int(decl, "byte", 0, 255, default=0)
                decl.value = as_int(decl, "value", 0, 0xFFFF, default=0) if form == "pool" else \
                    as_int(decl, "number", -(1 << 31), (1 << 31) - 1, default=0)
            elif decl.kind in OTHER_KINDS:
                decl.variant = as_int(decl, "variant", 1, 2, default=1) if decl.kind == "heappair" else \
                    as_int(decl, "flag", 0, 1, default=1) if decl.kind == "keyedtext" else 0
                # A keyed text's count of code units with the terminator.
                decl.units = as_int(decl, "units", 2, 64, default=11) if decl.kind == "keyedtext" else 0
                # A keyed text may take its text from a header (a module's
                # name) or share a text label with other declarations.
                decl.shared_text = text_key(decl, v.get("text", "own")) if decl.kind == "keyedtext" else None
                if decl.shared_text and decl.shared_text[0] == "global" and len(decl.shared_text[1]) > decl.units - 1:
                    fail(decl.where, "text label '%s' is longer than %d characters" % (decl.shared_text[1], decl.units - 1))
                if decl.kind == "literalkey":
                    # Its characters without the terminator; equal labels, one literal.
                    decl.length = as_int(decl, "length", 1, 64)
                    token = v.get("text", "own")
                    if token != "own" and not (token.startswith("=") and len(token) > 1) and "::" not in token:
                        fail(decl.where, "a literal key's text is own, =Label or a header's constant")
                    decl.text_key = ("label", token[1:]) if token.startswith("=") else \
                        ("pin", token) if "::" in token else ("own", v["_run"], v["_index"])
                    first = literal_lengths.setdefault((unit.tag, decl.text_key), decl.length)
                    if first != decl.length:
                        fail(decl.where, "text %s has %d characters, not %d" % (token, first, decl.length))
                if decl.kind == "hostregistration":
                    # The module name's characters without the terminator.
                    decl.length = as_int(decl, "length", 1, 64)
                decl.record_size = as_int(decl, "size", 1, 1 << 16) if decl.kind in ("clearedrecord", "exitonly") else 0
                if decl.kind == "lockobject":
                    if v.get("shape") not in LOCK_SHAPES:
                        fail(decl.where, "a lock object's shape is one of %s" % ", ".join(LOCK_SHAPES))
                    decl.variant = LOCK_SHAPES.index(v["shape"])
                if decl.kind == "formatversion":
                    decl.record_size = as_int(decl, "version", 0, 1 << 30)
                if decl.kind == "threadslot":
                    decl.variant = as_int(decl, "exit", 0, 1)
                if decl.kind == "chararray":
                    decl.record_size = as_int(decl, "length", 1, 15)
                if decl.kind == "pointerslot":
                    decl.record_size = as_int(decl, "slot", 0, POINTER_SLOTS - 1)
                if decl.kind == "namedrecord":
                    decl.variant = as_int(decl, "variant", 0, 1)
                if decl.kind == "startuproutine":
                    decl.variant = as_int(decl, "record", 0, 1, default=0)
                if decl.kind == "boundcall":
                    if v.get("shape") not in ("plain", "stateless"):
                        fail(decl.where, "a bound call is plain or stateless")
                    decl.variant = 1 if v["shape"] == "stateless" else 0
                if decl.kind == "derivedfloat":
                    forms = ("product", "quotient", "scaled")
                    if v.get("form") not in forms:
                        fail(decl.where, "a derived float is product, quotient or scaled")
                    decl.variant = forms.index(v["form"])
                if decl.kind == "hostcall":
                    if v.get("form") not in HOST_CALL_FORMS:
                        fail(decl.where, "a host call is one of " + ", ".join(HOST_CALL_FORMS))
                    decl.variant = HOST_CALL_FORMS.index(v["form"])
                    decl.record_size = as_int(decl, "type", 1, 99, default=1) if v["form"] == "ctor" else 0
                if decl.kind == "sharedobject":
                    if v.get("shape") not in SHARED_OBJECT_SHAPES:
                        fail(decl.where, "a shared object is one of " + ", ".join(SHARED_OBJECT_SHAPES))
                    decl.variant = SHARED_OBJECT_SHAPES.index(v["shape"])
                if decl.kind == "clearedweakref":
                    decl.variant = 1 - as_int(decl, "member", 0, 1, default=1)
                if decl.kind == "interface":
                    decl.variant = as_int(decl, "paired", 0, 1, default=0)
                    decl.record_size = as_int(decl, "type", 1, 99, default=1) if decl.variant else 0
                if decl.kind == "emptydisplaytext":
                    slots = as_int(decl, "slots", 1, 4, default=1)
                    if slots not in (1, 4):
                        fail(decl.where, "empty display texts are one or an array of four")
                    decl.variant = 1 if slots == 4 else 0
                if decl.kind == "oneelementset":
                    decl.variant = as_int(decl, "source", 0, 1)
                if decl.kind == "literalflags":
                    decl.variant = as_int(decl, "second", 0, 1)
                if decl.kind == "textint32":
                    decl.variant = as_int(decl, "source", 0, 2)
                if decl.kind == "serviceobject":
                    decl.record_size = as_int(decl, "type", 1, 99)
                    decl.variant = as_int(decl, "ready", 0, 1, default=0)
            elif decl.kind in ("handlerslot", "handlername"):
                table = v.get("table")
                if table not in HANDLER_TABLES:
                    fail(decl.where, "a handler's table is main or secondary")
                decl.table, slots, prefix = HANDLER_TABLES[table]
                decl.code = as_int(decl, "code", 0, slots - 1)
                decl.handler_name = "%s%03d" % (prefix, decl.code)
                token = v.get("handler", "own")
                if token == "DoNothing":
                    decl.handler = ("global", "DoNothing")
                elif token == "own":
                    decl.handler = ("own", unit.tag, v["_run"], v["_index"])
                elif token == "run":
                    decl.handler = ("run", unit.tag, v["_run"])
                elif token.startswith("=") and len(token) > 1:
                    decl.handler = ("label", unit.tag, token[1:])
                else:
                    fail(decl.where, "a handler is own, run, =Label or DoNothing")
                if decl.kind == "handlerslot":
                    if (decl.table, decl.code) in handler_codes:
                        fail(decl.where, "code %d of the %s table given twice" % (decl.code, table))
                    handler_codes.add((decl.table, decl.code))
            elif decl.kind == "numberedtext":
                decl.code = as_int(decl, "code", 0, 255)
                if ("text", decl.code) in handler_codes:
                    fail(decl.where, "code %d of the numbered text table given twice" % decl.code)
                handler_codes.add(("text", decl.code))
            elif decl.kind == "colour":
                decl.base = as_int(decl, "base", 1, 5)
                decl.factors = v.get("factors", "none")
                if decl.factors not in ("none", "A", "B"):
                    fail(decl.where, "factors is none, A or B")
            elif decl.kind == "name":
                analyse_name(decl, v, unit_labels)
            elif decl.kind == "text":
                analyse_text(decl, v, unit_labels, text_lengths)
            elif decl.kind == "constructed":
                decl.ctor = as_int(decl, "ctor", 1, 99)
                decl.number = as_int(decl, "number", 0, 1 << 30, default=0)
            elif decl.kind == "setting":
                kind = v.get("kind")
                if kind not in SETTING_KINDS:
                    fail(decl.where, "unknown setting kind '%s'" % kind)
                decl.setting = kind
                decl.flags = as_int(decl, "flags", 0, 0xFFFFFF, default=0)
                decl.default = v.get("default", "0")
                if kind == "int" and not re.fullmatch(r"-?\d+|var:-?\d+", decl.default):
                    fail(decl.where, "an int32 default is a number or var:<initial value>")
                if kind in ("float", "bindfloat", "bindint") and not re.fullmatch(r"-?\d+(\.\d+)?|cfg:\w+", decl.default):
                    fail(decl.where, "this default is a number or cfg:<label>")
                help_token = v.get("help", "own")
                decl.help_form = help_token if help_token in ("display", "formatted") else "literal"
                if help_token in ("display", "formatted"):
                    # A formatted help is its own format literal, not a pooled text.
                    help_token = "own" if help_token == "display" else "empty"
                decl.help = None if help_token == "empty" else ids.resolve("help", help_token, decl, n)
                holder = v.get("holder", "value")
                decl.entry_only = holder == "entry"
                decl.holder = holder
                if holder not in ("value", "entry", "entrypointer", "valuepointer") or \
                        (holder in ("entry", "entrypointer") and kind != "int") or \
                        (holder == "valuepointer" and kind != "float"):
                    fail(decl.where, "holder=entry and entrypointer are for int32 settings, valuepointer for floats")
                analyse_module_setting(decl, v)
                if kind == "string" and re.fullmatch(r"narrow:\d+|constant", decl.default):
                    decl.string_length = 0
                elif kind == "string":
                    m = re.fullmatch(r"len:(\d+)", decl.default) if decl.default != "0" else None
                    decl.string_length = int(m.group(1)) if m else 0
                    if decl.default not in ("0",) and not m:
                        fail(decl.where, "a String default is len:<characters>")
                decl.zero = as_int(decl, "zero", 0, 1, default=0)
                decl.alias = v.get("alias")
                decl.pin = v.get("pin")
                if (decl.alias or decl.pin or decl.zero) and not kind.startswith("bind"):
                    fail(decl.where, "zero, alias and pin are for bound variables")
                if decl.pin and not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_:]*", decl.pin):
                    fail(decl.where, "'%s' is not a variable name" % decl.pin)
                if kind in BIND_KINDS.values() and decl.unit.part and "default" not in v:
                    # A module constant, fixed by the declaration's place.
                    spot = len(decl.unit.declarations) + decl.unit.stretch * 7 + n
                    decl.default = "0" if decl.zero else {"bindint": str(2 + spot % 89), "bindfloat": "%d.5" % (1 + spot % 13),
                                                          "bindbool": "1"}[kind]
            elif decl.kind == "pipeline":
                decl.first = v.get("first")
                decl.last = v.get("last", "none")
    names = {}
    for unit in units:
        for decl in unit.declarations:
            if decl.kind == "program":
                name = program_name(decl)
                if name in names:
                    fail(decl.where, "program type name %s given twice (first at line %d)" % (name, names[name][1]))
                names[name] = decl.where
    # Pipelines name program types declared before them.
    for unit in units:
        for decl in unit.declarations:
            if decl.kind != "pipeline":
                continue
            for attr in ("first", "last"):
                ref = getattr(decl, attr)
                if ref == "none" and attr == "last":
                    setattr(decl, attr + "_decl", None)
                    continue
                m = re.fullmatch(r"u(\d+)\.p(\d+)", ref or "")
                key = (unit.stretch, int(m.group(1)), int(m.group(2))) if m else None
                if key not in program_index:
                    fail(decl.where, "pipeline names no declared program type '%s'" % ref)
                target = program_index[key]
                if target.unit.number > unit.number:
                    fail(decl.where, "pipeline names a program type of a later unit")
                setattr(decl, attr + "_decl", target)
    pair_bound_calls(units)
    for unit in units:
        # The records routine is handed the module's indexed name records,
        # which stand before it.
        records = []
        for d in unit.declarations:
            if d.kind == "name" and d.form == "indexed":
                records.append(d)
            if d.kind == "hostcall" and d.variant == HOST_CALL_FORMS.index("records"):
                if not 1 <= len(records) <= 3:
                    fail(d.where, "a records host call follows one to three indexed name records of its stretch")
                d.records = list(records)
    return ids


def pair_bound_calls(units):
    """A stretch's stateless bound calls hold the change callbacks of its
    bound floats declared with callback=boundcall, and each refreshes the
    scaled derived float of that setting: the k-th of each kind go together,
    and the holder and the derived float stand before the setting."""
    for unit in units:
        decls = unit.declarations
        holders = [d for d in decls if d.kind == "boundcall" and d.variant == 1]
        derived = [d for d in decls if d.kind == "derivedfloat" and d.variant == 2]
        fed = [d for d in decls if d.kind == "setting" and getattr(d, "entry_callback", None) == "boundcall"]
        if not (holders or derived or fed):
            continue
        if not len(holders) == len(derived) == len(fed):
            first = (holders + derived + fed)[-1]
            fail(first.where, "a stateless bound call, a scaled derived float and a bound float with "
                 "callback=boundcall go together: the stretch has %d, %d and %d"
                 % (len(holders), len(derived), len(fed)))
        for k, (holder, value, setting) in enumerate(zip(holders, derived, fed)):
            if decls.index(setting) < max(decls.index(holder), decls.index(value)):
                fail(setting.where, "a bound float with callback=boundcall stands after its bound call "
                     "and its derived float")
            setting.bound_call, setting.scaled_index = holder, k
            holder.derived = value
            value.scaled_index = k


# --- Names of generated things ----------------------------------------------------

def ident_name(key):
    if key[0] == "name":
        return "name"
    if key[0] == "const":
        return key[2]
    if key[0] == "global":
        return key[2]
    kind, field, unit, label = key
    short = {"create": "CI", "compiled": "CC", "hook": "EH", "filter": "CF", "fifth": "FC",
             "second": "ST", "third": "TT", "extra": "XL", "help": "HT", "valuefactory": "VF",
             "valuelayout": "VL", "valuebindings": "VB", "valuefilter": "VC", "valuehook": "VH",
             "valueop": "VO", "valuepred": "VP"}[field]
    label = re.sub(r"[^A-Za-z0-9]", "_", str(label))
    return "U%s%s_%s_%s" % (unit, short, kind, label)


def program_name(decl):
    group = decl.values.get("group", "X")
    if "name" in decl.values:
        # A name the family gives its members (variant, sub-run, place ...).
        return "Unit%s.%s.%s" % (decl.unit.tag, group, decl.values["name"])
    return "Unit%s.%s.%03d" % (decl.unit.tag, group, decl.ordinal + 1)


def wide(text):
    return 'u"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def narrow(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


class TextMaker:
    """The texts of the literals the manifest names by identity: a label's
    text is the label (padded with filler to a fixed length), a unit label's
    carries its unit's tag, and own texts are fresh: a number in base 36 per
    length (so even one-character texts differ) before the filler, or the
    unit's tag and a number when no length is fixed. Labels start with a
    letter and hold no '_', so no own text equals one. A unit label of a
    fixed length gets a fresh text like an own one."""

    def __init__(self):
        self.own = {}
        self.counters = {}

    def text(self, key, chars=None):
        if key[0] == "global":
            label = key[1]
        elif key[0] == "unit" and chars is None:
            label = "%s.%s" % (key[1], key[2])
        else:
            # Own texts, and unit labels of a fixed length: fresh ones.
            if key not in self.own:
                n = self.counters.get(chars, 0)
                self.counters[chars] = n + 1
                if chars is None:
                    self.own[key] = "%s.T%d" % (key[1], n)
                else:
                    digits = ""
                    while True:
                        n, r = divmod(n, 36)
                        digits = "0123456789abcdefghijklmnopqrstuvwxyz"[r] + digits
                        if n == 0:
                            break
                    if chars < len(digits):
                        raise ManifestError("too many own texts of %d characters" % chars)
                    self.own[key] = digits
            label = self.own[key]
        if chars is None:
            return label
        if len(label) > chars:
            raise ManifestError("text '%s' is longer than %d characters" % (label, chars))
        return (label + TEXT_FILLER)[:chars] if len(label) < chars else label


class LiteralPool:
    """The literals of one unit: one constant per (identity, encoding,
    length); a header's constant is named directly, its length checked."""

    def __init__(self, maker, out):
        self.maker = maker
        self.out = out
        self.symbols = {}

    def get(self, key, is_wide=True, chars=None):
        if key[0] == "pin":
            if chars is not None:
                line = "static_assert(std::char_traits<%s>::length(%s) == %d);\n" % (
                    "char16_t" if is_wide else "char", key[1], chars)
                if line not in self.out:
                    self.out.append(line)
            return key[1]
        pooled = (key, is_wide, chars)
        if pooled not in self.symbols:
            symbol = "Literal%d" % len(self.symbols)
            self.symbols[pooled] = symbol
            text = self.maker.text(key, chars)
            self.out.append("constexpr %s %s[] = %s;\n" % ("char16_t" if is_wide else "char", symbol,
                                                           wide(text) if is_wide else narrow(text)))
        return self.symbols[pooled]


def stable_hash(text):
    h = 2166136261
    for ch in text.encode():
        h = ((h ^ ch) * 16777619) & 0xFFFFFFFF
    return h


def keyed_text(unit, index, length):
    """A keyed text of the given length, distinct per unit and position: the
    GPU units' 10-character form, or a tagged filler for the module parts."""
    if length == 10 and not unit.part:
        return "K%02d%02d%05d" % (unit.stretch % 100, unit.number, index)
    head = "W%s%d." % (unit.tag.replace("_", ""), index)
    text = (head + "WideStringKeyOfAHostModule" * 3)[:length]
    if len(head) > length:
        text = ("W%X" % index)[:length].ljust(length, "k")
    return text


def module_name(decl):
    """A generated module name of the row's length: a three-letter prefix
    distinct per part and ordinal, then filler."""
    ordinal = decl.module_id % 1000
    prefix = "FS"[decl.unit.part - 1] + chr(97 + ordinal // 26) + chr(97 + ordinal % 26)
    return (prefix + MODULE_NAME_FILLER * 2)[:decl.length]


def shown_key(key):
    """A text identity as the census shows it: its parts joined by '/'."""
    return "/".join(str(x) for x in key)


def describe(decl):
    """One stable line of the listing."""
    if decl.unit.part:
        head = "part=%d stretch=%d #%d %s" % (decl.unit.part, decl.unit.stretch,
                                              decl.unit.declarations.index(decl) + 1, decl.kind)
    else:
        head = "unit=%d #%d %s" % (decl.unit.number, decl.unit.declarations.index(decl) + 1, decl.kind)
    if decl.kind == "module":
        return "%s name=%s length=%d factory=%s form=%d creator=%s" % (
            head, decl.pin or module_name(decl), decl.length, decl.factory, decl.form, decl.creator)
    if decl.kind == "program":
        return "%s name=%s kind=%d stage=%d perm=%d size=%d create=%s compiled=%s hook=%s filter=%s " \
               "fifth=%s second=%s third=%s extra=%s" % (
                   head, program_name(decl), decl.kind_code, decl.stage, decl.perm, decl.size,
                   ident_name(decl.create), ident_name(decl.compiled), ident_name(decl.hook),
                   ident_name(decl.filter), ident_name(decl.fifth), ident_name(decl.second),
                   ident_name(decl.third),
                   ident_name(decl.extra) if decl.extra else ("inplace" if decl.inplace else "none"))
    if decl.kind == "struct":
        return "%s size=%d flag=%d members=%d" % (head, decl.size, decl.flag, len(decl.members))
    if decl.kind in ("depth", "raster", "sampler"):
        return "%s bytes=%s" % (head, ".".join("%02X" % b for b in decl.bytes))
    if decl.kind == "setting":
        line = "%s kind=%s default=%s flags=0x%X help=%s" % (
            head, decl.setting, decl.default, decl.flags, ident_name(decl.help) if decl.help else "empty")
        shape = [("op", decl.op), ("callable", decl.callable if decl.op else None), ("numbers", decl.numbers),
                 ("namelength", decl.name_length or None), ("holder", None if decl.holder == "value" else decl.holder),
                 ("helpform", None if decl.help_form == "literal" else decl.help_form),
                 ("callback", decl.entry_callback), ("name", decl.name_from),
                 ("with", None if decl.with_setting == "none" else decl.with_setting)]
        return line + "".join(" %s=%s" % (k, ",".join(map(str, v)) if isinstance(v, tuple) else v)
                              for k, v in shape if v is not None)
    if decl.kind == "resource":
        return "%s form=%s ctor=%d" % (head, decl.form, decl.ctor)
    if decl.kind == "heappair":
        return "%s variant=%d" % (head, decl.variant)
    if decl.kind in ("clearedrecord", "exitonly"):
        return "%s size=%d" % (head, decl.record_size)
    if decl.kind == "name":
        what = "slots=%d copies=%s" % (decl.size, ",".join("%d" % k for k in sorted(decl.copies))) \
            if decl.form == "table" else "text=%s" % shown_key(decl.text) \
            if decl.form != "namedrefcopy" else "of=%s" % decl.values["of"]
        return "%s form=%s encoding=%s %s" % (head, decl.form, "narrow" if decl.narrow else "wide", what)
    if decl.kind == "text":
        extra = {"string": lambda: "units=%d text=%s" % (decl.units[0], shown_key(decl.text)),
                 "group": lambda: "units=%s" % ".".join(map(str, decl.units)),
                 "joined": lambda: "first=%s third=%s middle=%d" % (decl.values["first"], decl.values["third"],
                                                                    decl.middle),
                 "framerates": lambda: "rates=%s" % ".".join("%d:%d" % r for r in decl.rates),
                 "narrow": lambda: "length=%d text=%s" % (decl.length, shown_key(decl.text)),
                 "displaygroup": lambda: "size=%d" % decl.size}.get(decl.form, lambda: "")()
        return ("%s form=%s %s" % (head, decl.form, extra)).rstrip()
    if decl.kind == "constructed":
        return "%s ctor=%d number=%d" % (head, decl.ctor, decl.number)
    if decl.kind == "pipeline":
        return "%s first=%s last=%s" % (head, decl.first, decl.last)
    if decl.kind in ("handlerslot", "handlername"):
        return "%s table=%d code=%d name=%s handler=%s" % (head, decl.table, decl.code, decl.handler_name,
                                                            ".".join(str(x) for x in decl.handler))
    if decl.kind == "numberedtext":
        return "%s code=%d" % (head, decl.code)
    if decl.kind == "colour":
        return "%s base=%d factors=%s" % (head, decl.base, decl.factors)
    if decl.kind == "hostregistration":
        return "%s length=%d" % (head, decl.length)
    if decl.kind == "valuetype":
        return "%s flags=%s second=%s ops=%s" % (head, "".join(str(b) for b in decl.flag_bytes), ident_name(decl.second),
                                                ",".join(ident_name(k) for k in decl.ops))
    return head


# --- Emitting -------------------------------------------------------------------

STEP_KIND = {"program": "ProgramType", "struct": "StructType", "blend": "StateObject", "hoststate": "StateObject",
             "depth": "StateObject", "raster": "StateObject", "sampler": "StateObject",
             "resource": "ResourceGlobal", "setting": "Setting", "phase": "PhaseCallback",
             "pipeline": "Pipeline", "constructed": "ConstructedGlobal", "module": "ModuleRegistration",
             "handlerslot": "BytecodeHandlerSlot", "handlername": "BytecodeHandlerName",
             "numberedtext": "NumberedText", "colour": "DerivedColor", "name": "Name", "text": "Text",
             "valuetype": "ValueType"}
STEP_KIND.update({kind: "OtherGlobal" for kind in OTHER_KINDS})
STATE_KIND = {"blend": "Blend", "depth": "DepthStencil", "raster": "Rasterizer", "sampler": "Sampler",
              "hoststate": "HostCreated"}
# How a state declaration drops its temporary: the module parts' samplers
# use the first-name release, one depth state releases in place.
STATE_RELEASES = {"b": "ReleaseB", "plain": "Release", "inline": "Inline"}


class Emitter:
    def __init__(self, units, ids):
        self.units = units
        self.ids = ids
        self.maker = TextMaker()
        # Which unit defines each identity: unit-local ones in their unit,
        # global ones in the shared source.
        self.sizes = {}
        for unit in units:
            for decl in unit.declarations:
                if decl.kind == "program":
                    for field in ("create", "compiled"):
                        self.sizes.setdefault(getattr(decl, field), decl.size)

    def callback_definition(self, key, static):
        name = ident_name(key)
        field = key[1]
        linkage = "static " if static else ""
        seed = stable_hash(name)
        if field == "create":
            return "%sShaderObject* %s() { return CreateZeroedProgramInstance(%d); }\n" % (
                linkage, name, self.sizes[key])
        if field == "compiled":
            size = self.sizes[key]
            members = []
            offset = BASE_SIZE
            for width in (6, 4, 2, 8):
                aligned = (offset + (1 if width in (6, 2) else 3)) // (2 if width in (6, 2) else 4) * \
                    (2 if width in (6, 2) else 4)
                if aligned + width <= size:
                    members.append((aligned, width))
                    offset = aligned + width
            table = "".join('{%d, %d, u"P%d_%d"}, ' % (o, w, w, o) for o, w in members)
            if not members:
                return "%sShaderObject* %s(const CompiledProgramInitializer& I) { " \
                       "return CreateBoundProgramInstance(I, %d, nullptr, 0); }\n" % (linkage, name, size)
            return ("%sconstexpr CompiledMemberBinding %s_Members[] = {%s};\n"
                    "%sShaderObject* %s(const CompiledProgramInitializer& I) { "
                    "return CreateBoundProgramInstance(I, %d, %s_Members, %d); }\n") % (
                "static " if static else "static ", name, table, linkage, name, size, name, len(members))
        if field == "hook":
            kinds = seed % 3
            value = seed % 97 + 1
            return ("static constexpr DefinitionRule %s_Rule{u\"DEFINE_%08X\", %d, %d};\n"
                    "%svoid %s(const ProgramPermutation& P, CompilationEnvironment& E) { "
                    "ApplyDefinitionRule(%s_Rule, P, E); }\n") % (
                name, seed, kinds, value, linkage, name, name)
        if field == "filter":
            mask = (seed * 0x9E3779B97F4A7C15) & 0x0001FFFFFFFFFFFF | 1
            return "%sbool %s(const ProgramPermutation& P) { return AcceptPlatform(0x%Xull, %s, P); }\n" % (
                linkage, name, mask, "true" if seed & 1 else "false")
        if field == "fifth":
            return "%sbool %s() { return %s; }\n" % (linkage, name, "false" if seed & 1 else "true")
        if field in VALUE_OPERATION_FORMS:
            form, result = VALUE_OPERATION_FORMS[field]
            return "%s%s { RecordValueOperation(%du);%s }\n" % (
                linkage, form % name, seed & 0x7FFFFFFF, " return %s;" % result if result else "")
        if field == "valuefilter":
            return "%sbool %s(const ProgramPermutation&) { RecordValueOperation(%du); return %s; }\n" % (
                linkage, name, seed & 0x7FFFFFFF, "false" if seed & 1 else "true")
        if field == "valuepred":
            return "%sbool %s() { RecordValueOperation(%du); return %s; }\n" % (
                linkage, name, seed & 0x7FFFFFFF, "false" if seed & 1 else "true")
        raise AssertionError(field)

    def text_definition(self, key, static):
        name = ident_name(key)
        linkage = "static constexpr" if static else "extern const"
        return "%s char16_t %s[] = %s;\n" % (linkage, name, wide(name.replace("_", ".")))

    def shared_header(self):
        out = ["// Generated by generate_declarations.py from the manifest: do not edit.\n",
               "#pragma once\n#include \"declarations/gpu/generated_support.h\"\n\n"]
        for key in self.ids.table:
            if key[0] != "global":
                continue
            out.append(self.declaration_of(key))
        return "".join(out)

    def declaration_of(self, key):
        name = ident_name(key)
        field = key[1]
        return {
            "create": "ShaderObject* %s();\n",
            "compiled": "ShaderObject* %s(const CompiledProgramInitializer& I);\n",
            "hook": "void %s(const ProgramPermutation& P, CompilationEnvironment& E);\n",
            "filter": "bool %s(const ProgramPermutation& P);\n",
            "fifth": "bool %s();\n",
            "valuefactory": VALUE_OPERATION_FORMS["valuefactory"][0] + ";\n",
            "valuelayout": VALUE_OPERATION_FORMS["valuelayout"][0] + ";\n",
            "valuebindings": VALUE_OPERATION_FORMS["valuebindings"][0] + ";\n",
            "valuefilter": "bool %s(const ProgramPermutation&);\n",
            "valuehook": VALUE_OPERATION_FORMS["valuehook"][0] + ";\n",
            "valueop": "void %s();\n",
            "valuepred": "bool %s();\n",
            "second": "extern const char16_t %s[];\n",
            "third": "extern const char16_t %s[];\n",
            "help": "extern const char16_t %s[];\n",
            "extra": "extern ExtraLayoutSlot %s;\n",
        }[field] % name

    def extra_definition(self, key, static, storage_index):
        name = ident_name(key)
        return "%sExtraLayoutSlot %s{&ExtraStorage[%d], %s, 16, false};\n" % (
            "static " if static else "", name, storage_index, wide(name.replace("_", ".")))

    def shared_source(self):
        out = ["// Generated by generate_declarations.py from the manifest: do not edit.\n",
               "#include \"shared_entries.h\"\n\n"]
        extras = [k for k in self.ids.table if k[0] == "global" and k[1] == "extra"]
        if extras:
            out.append("namespace {\nGlobalStorage<StructTypeStorageSize> ExtraStorage[%d];\n}\n"
                       % len(extras))
        for key in self.ids.table:
            if key[0] != "global":
                continue
            if key[1] in ("second", "third", "help"):
                out.append(self.text_definition(key, False))
            elif key[1] == "extra":
                out.append(self.extra_definition(key, False, extras.index(key)))
            else:
                out.append(self.callback_definition(key, False))
        return "".join(out)

    def ref(self, key):
        if key is None:
            return "nullptr"
        if key[0] == "const":
            return CONSTANT_CALLBACKS[key[1]][key[2]]
        if key[1] == "extra":
            return "&" + ident_name(key)
        return ident_name(key) if key[1] in ("second", "third", "help") else "&" + ident_name(key)

    def unit_source(self, unit):
        u = unit.tag
        out = []
        decls = unit.declarations
        programs = [d for d in decls if d.kind == "program"]
        structs = [d for d in decls if d.kind == "struct"]
        states = [d for d in decls if d.kind in STATE_KIND]
        resources = [d for d in decls if d.kind == "resource"]
        settings = [d for d in decls if d.kind == "setting"]
        phases = [d for d in decls if d.kind == "phase"]
        pipelines = [d for d in decls if d.kind == "pipeline"]
        constructed = [d for d in decls if d.kind == "constructed"]
        modules = [d for d in decls if d.kind == "module"]
        handlers = [d for d in decls if d.kind == "handlerslot"]
        numbered = [d for d in decls if d.kind == "numberedtext"]
        colours = [d for d in decls if d.kind == "colour"]
        values = [d for d in decls if d.kind == "valuetype"]
        # Program storage is the program type's identity; pipelines of other
        # units name it, so it has external linkage.
        for d in pipelines:
            for target in (d.first_decl, d.last_decl):
                if target is not None and target.unit.tag != u:
                    total = sum(1 for x in target.unit.declarations if x.kind == "program")
                    line = "extern GlobalStorage<ProgramTypeStorageSize> DeclarationUnit%sPrograms[%d];\n" % (
                        target.unit.tag, total)
                    if line not in out:
                        out.append(line)
        if programs:
            out.append("GlobalStorage<ProgramTypeStorageSize> DeclarationUnit%sPrograms[%d];\n"
                       % (u, len(programs)))
        out.append("namespace {\nnamespace U%s {\n" % u)
        pool = LiteralPool(self.maker, out)
        local = [k for k in self.ids.table if k[0] != "global" and k[2] == u]
        extras = [k for k in local if k[1] == "extra"]
        if extras:
            out.append("GlobalStorage<StructTypeStorageSize> ExtraStorage[%d];\n" % len(extras))
        for key in local:
            if key[1] in ("second", "third", "help"):
                out.append(self.text_definition(key, True))
            elif key[1] == "extra":
                out.append(self.extra_definition(key, True, extras.index(key)))
            else:
                out.append(self.callback_definition(key, True))
        if programs:
            named_runs = {}
            for i, d in enumerate(programs):
                out.append("constexpr char16_t ProgramName%d[] = %s;\n" % (i, wide(program_name(d))))
                if d.inplace:
                    # The types of one run name their struct types alike: two
                    # objects of one name, each with its own member chain.
                    run = d.values["_run"]
                    if run not in named_runs:
                        named_runs[run] = i
                        out.append("constexpr char16_t InPlaceStructName%d[] = %s;\n"
                                   % (i, wide(program_name(d) + ".Parameters")))
                    last = "nullptr"
                    if d.local_members:
                        out.append("extern const MemberAppenderLink InPlaceMembers%d[%d];\n" % (i, len(d.local_members)))
                        out.append("constexpr MemberAppenderLink InPlaceMembers%d[%d] = {\n" % (i, len(d.local_members)))
                        for j, (offset, code, comps, flag) in enumerate(d.local_members):
                            prev = "nullptr" if j == 0 else "&InPlaceMembers%d[%d]" % (i, j - 1)
                            out.append("    {%d, %s, %d, %d, %d, %d, %s},\n" % (
                                j, "KindTextOfType6" if code == 6 else "nullptr", offset, code, flag, comps, prev))
                        out.append("};\n")
                        last = "&InPlaceMembers%d[%d]" % (i, len(d.local_members) - 1)
                    # Built once, on first use; its exit step clears the guard.
                    out.append("GlobalStorage<StructTypeStorageSize> InPlaceStorage%d;\nbool InPlaceBuilt%d = false;\n"
                               "constexpr StructTypeRecord InPlaceRecord%d = {&InPlaceStorage%d, 0, InPlaceStructName%d, "
                               "nullptr, %d, %s};\n"
                               "const GpuParameterStructType* InPlaceStruct%d() {\n"
                               "  return DeclareInPlaceStructType(InPlaceRecord%d, &InPlaceBuilt%d);\n}\n"
                               % (i, i, i, i, named_runs[run], d.local_size, last, i, i, i))
            out.append("StaticTypeLayout Layouts[] = {\n")
            for i, d in enumerate(programs):
                out.append("    {ProgramName%d, %d, 8},\n" % (i, d.size))
            out.append("};\n")
            if any(d.built_in_place for d in programs):
                out.append("GpuProgramTypeLink* ProgramTypeList = nullptr;\n")
            out.append("constexpr ProgramTypeRecord Programs[] = {\n")
            for i, d in enumerate(programs):
                out.append("    {&DeclarationUnit%sPrograms[%d], %d, &Layouts[%d], ProgramName%d, %s, %s, %d, %d, "
                           "%s, %s, %s, %s, %s, %d, %s, %s, %s},\n" % (
                               u, i, d.kind_code, i, i, self.ref(d.second),
                               "ProgramName%d" % i if d.third == ("name",) else self.ref(d.third), d.stage, d.perm,
                               self.ref(d.create), self.ref(d.compiled), self.ref(d.hook), self.ref(d.filter),
                               self.ref(d.fifth), d.size, self.ref(d.extra),
                               "&InPlaceStruct%d" % i if d.inplace else "nullptr",
                               "&ProgramTypeList" if d.built_in_place else "nullptr"))
            out.append("};\n")
        if structs:
            out.append("GlobalStorage<StructTypeStorageSize> StructStorage[%d];\n" % len(structs))
            for i, d in enumerate(structs):
                out.append("constexpr char16_t StructName%d[] = %s;\n" % (i, wide("Unit%sStruct%d" % (u, i + 1))))
                out.append("constexpr char16_t StructThird%d[] = %s;\n" % (i, wide("Unit%sStruct%d.Block" % (u, i + 1))))
                if d.members and not d.effect_chain:
                    # Sized up front: each link names the one before it.
                    out.append("extern const MemberAppenderLink Members%d[%d];\n" % (i, len(d.members)))
                    out.append("constexpr MemberAppenderLink Members%d[%d] = {\n" % (i, len(d.members)))
                    for j, (offset, code, comps, flag) in enumerate(d.members):
                        prev = "nullptr" if j == 0 else "&Members%d[%d]" % (i, j - 1)
                        kind_text = "KindTextOfType6" if code == 6 else "nullptr"
                        out.append("    {%d, %s, %d, %d, %d, %d, %s},\n" % (
                            j, kind_text, offset, code, flag, comps, prev))
                    out.append("};\n")
            out.append("constexpr StructTypeRecord Structs[] = {\n")
            for i, d in enumerate(structs):
                last = "&Members%d[%d]" % (i, len(d.members) - 1) if d.members and not d.effect_chain else "nullptr"
                third = "StructThird%d" % i if d.flag else "nullptr"
                out.append("    {&StructStorage[%d], %d, StructName%d, %s, %d, %s%s},\n" % (
                    i, d.flag, i, third, d.size, last, ", true" if d.effect_chain else ""))
            out.append("};\n")
        if states:
            out.append("GlobalStorage<StateObjectStorageSize> StateStorage[%d];\n" % len(states))
            blends = [d for d in states if d.kind == "blend"]
            for d in blends:
                j = blends.index(d)
                out.append("SharedResourceHandle Blend%d() { return CreateDeclaredBlendState(&Blend%d, %d); }\n"
                           % (j, j, unit.stretch * 100000 + unit.number * 1000 + j))
            out.append("constexpr StateObjectRecord States[] = {\n")
            for i, d in enumerate(states):
                release = STATE_RELEASES.get(d.values.get("release", "b"))
                if release is None:
                    fail(d.where, "release is b, plain or inline")
                if d.kind == "blend":
                    out.append("    {&StateStorage[%d], StateObjectKind::Blend, 0, {}, &Blend%d, StateRelease::%s},\n" % (
                        i, blends.index(d), release))
                elif d.kind == "hoststate":
                    out.append("    {&StateStorage[%d], StateObjectKind::HostCreated, 0, {}, nullptr, StateRelease::%s},\n"
                               % (i, release))
                else:
                    out.append("    {&StateStorage[%d], StateObjectKind::%s, %d, {%s}, nullptr, StateRelease::%s},\n" % (
                        i, STATE_KIND[d.kind], len(d.bytes), ", ".join("0x%02X" % b for b in d.bytes), release))
            out.append("};\n")
        if resources:
            for i, d in enumerate(resources):
                size = "LockedResourceStorageSize" if d.form == "lock" else "ResourceGlobalStorageSize"
                if d.form in ("heapsingleton", "heap"):
                    out.append("void* ResourcePointer%d = nullptr;\n" % i)
                else:
                    out.append("GlobalStorage<%s> ResourceStorage%d;\n" % (size, i))
                if d.form == "copied" or (d.form == "heap" and "copy" in d.values):
                    out.append("int32_t CopiedSource%d = %s;\n" % (i, d.values["copy"]))
            out.append("constexpr ResourceGlobalRecord Resources[] = {\n")
            for i, d in enumerate(resources):
                form = {"static": "Static", "copied": "CopiedValue", "constructed": "Constructed",
                        "datablock": "DataBlock", "lock": "WithLock", "heapsingleton": "HeapSingleton",
                        "thirdbase": "ThirdBase", "pool": "Pool", "block152": "DataBlock152"}.get(d.form) or \
                    HEAP_LAYOUTS[d.layout]
                copy = "&CopiedSource%d" % i if d.form == "copied" or (d.form == "heap" and "copy" in d.values) \
                    else "nullptr"
                storage = "nullptr" if d.form in ("heapsingleton", "heap") else "&ResourceStorage%d" % i
                second = d.second_float
                second_value = self.value_of(d, "float", second) if second else "0.0f"
                pointer = "&ResourcePointer%d" % i if d.form in ("heapsingleton", "heap") else "nullptr"
                out.append("    {%s, ResourceGlobalForm::%s, %d, %s, %s, %s, %s, %d, %d},\n" % (
                    storage, form, d.ctor, copy, second_value, "true" if second else "false", pointer,
                    d.number, d.value))
            out.append("};\n")
        others = [d for d in decls if d.kind in OTHER_KINDS]
        if others:
            literal_symbols = {}
            if any(d.kind == "pointerslot" for d in others):
                # The module's pointer-sized globals, one block, and the
                # head of the list of links naming them.
                out.append("void* PointerSlotBlock[%d];\nvoid* PointerSlotList = nullptr;\n" % POINTER_SLOTS)
            if any(d.kind == "sequencedvalue" for d in others):
                out.append("uint64_t SequenceCounter = 0;\n")
            scaled = [d for d in others if d.kind == "derivedfloat" and d.variant == 2]
            fed = {d.scaled_index: d for d in settings if getattr(d, "entry_callback", None) == "boundcall"}
            for d in scaled:
                # The float variable the module binds as a setting (with its
                # load-time value); the derived float follows it.
                out.append("float ScaledSource%d = %s;\n" % (d.scaled_index, self.value_of(fed[d.scaled_index], "float")))
            sizes = {"keyedtext": "KeyedTextStorageSize", "intarraypair": "IntArrayPairStorageSize",
                     "literalkey": "LiteralKeyStorageSize",
                     "lock": "LockStorageSize", "textcommand": "TextCommandStorageSize",
                     "nameconstant": "NameConstantStorageSize", "modulefactory": "1", "hostregistration": "8",
                     "lockobject": "LockObjectStorageSize", "formatversion": "FormatKeyStorageSize"}
            for i, d in enumerate(others):
                if d.kind == "processor":
                    # HasCpuId, set in the image before start-up.
                    out.append("GlobalStorage<StartupValueStorageSize, 8> OtherStorage%d = {{1}};\n" % i)
                elif d.kind in STARTUP_VALUE_KINDS:
                    out.append("GlobalStorage<StartupValueStorageSize, 8> OtherStorage%d;\n" % i)
                elif d.kind in sizes:
                    out.append("GlobalStorage<%s, 8> OtherStorage%d;\n" % (sizes[d.kind], i))
                elif d.kind in ("clearedrecord", "exitonly"):
                    out.append("GlobalStorage<%d, 8> OtherStorage%d = {{1}};\n" % (d.record_size, i))
                elif d.kind == "computedfloat":
                    out.append("float ComputedSource%d = 2.5f;\nfloat OtherStorage%d = 0.0f;\n" % (i, i))
                elif d.kind == "heappair":
                    out.append("void* HeapPointers%d[2] = {};\n" % i)
                if d.kind == "formatversion":
                    # A key of its own, copied from a constant.
                    words = [stable_hash("FormatKey.%s.%d.%d" % (u, i, w)) & 0xFFFFFFFF for w in range(4)]
                    out.append("constexpr uint32_t FormatKey%d[4] = {%s};\n" % (i, ", ".join("0x%08Xu" % w for w in words)))
                # The keyed text has 10 characters, the module name 8.
                texts = {"keyedtext": keyed_text(unit, i, d.units - 1),
                         "modulefactory": "M%02d%02d%03d" % (unit.stretch % 100, unit.number, i),
                         "hostregistration": ("H%s%d" % (u.replace("_", ""), i) + MODULE_NAME_FILLER)[:getattr(d, "length", 0)],
                         "nameconstant": "Unit%sName%d" % (u, i),
                         "formatversion": "Unit%sFormat%d" % (u, i),
                         "chararray": ("C%s%d" % (u.replace("_", ""), i) + "FixedCharacterArray")[:d.record_size],
                         "literalstring": "Unit%sString%d" % (u, i),
                         "hostcall": "HostM%03d" % i,
                         "literalflags": "Unit%sFlagged%d" % (u, i)}
                if d.kind == "hostcall" and d.variant != HOST_CALL_FORMS.index("modulename"):
                    del texts["hostcall"]
                if d.kind == "keyedtext" and d.shared_text[0] != "own":
                    # A text other declarations hold too: from the pool.
                    literal_symbols[("keyed", i)] = pool.get(d.shared_text, True, d.units - 1)
                    del texts["keyedtext"]
                if d.kind == "literalkey" and d.text_key[0] == "pin":
                    literal_symbols[d.text_key] = pool.get(d.text_key, True, d.length)
                if d.kind == "literalkey":
                    if d.text_key not in literal_symbols:
                        literal_symbols[d.text_key] = "OtherText%d" % i
                        text = ("L%s%d." % (u.replace("_", ""), i) + "LiteralNameKeyOfAHostModule" * 3)[:d.length]
                        out.append("constexpr char16_t OtherText%d[] = %s;\n" % (i, wide(text)))
                        out.append("static_assert(sizeof(OtherText%d) / sizeof(char16_t) == %d);\n" % (i, d.length + 1))
                if d.kind in texts:
                    out.append("constexpr char16_t OtherText%d[] = %s;\n" % (i, wide(texts[d.kind])))
                    if d.kind == "keyedtext":
                        out.append("static_assert(sizeof(OtherText%d) / sizeof(char16_t) == %d);\n" % (i, d.units))
                    if d.kind in ("modulefactory", "hostcall"):
                        out.append("static_assert(sizeof(OtherText%d) / sizeof(char16_t) == 9);\n" % i)
                    if d.kind == "hostregistration":
                        out.append("static_assert(sizeof(OtherText%d) / sizeof(char16_t) == %d);\n" % (i, d.length + 1))
            calls = [d for d in others if d.kind == "boundcall"]
            for d in calls:
                i = others.index(d)
                if d.variant == 0:
                    out.append("int32_t BoundCallRuns%d = 0;\nvoid BoundCallFunction%d() { ++BoundCallRuns%d; }\n"
                               "void BuildBoundCall%d(void* Holder) { BuildFunctionCallable(Holder, &BoundCallFunction%d); }\n"
                               % (i, i, i, i, i))
            if any(d.variant == 1 for d in calls):
                out.append('}  // namespace U%s\n}  // namespace\n#include "host/startup/settings.h"\n'
                           'namespace {\nnamespace U%s {\n' % (u, u))
            for d in calls:
                if d.variant == 1:
                    # Stateless: the entry that holds a copy passes itself.
                    out.append("void BuildBoundCall%d(void* Holder) {\n"
                               "  ::new (Holder) SettingEntryCallback(SettingEntryCallback::CreateLambda(\n"
                               "      [](SettingEntry& Entry) { RefreshScaledDerivedFloat(&OtherStorage%d, Entry); }));\n}\n"
                               % (others.index(d), others.index(d.derived)))
            unit_names = [d for d in decls if d.kind == "name"]
            for i, d in enumerate(others):
                if d.kind == "hostcall" and d.variant == HOST_CALL_FORMS.index("records"):
                    # Declared here, defined with the unit's names below.
                    out.append("".join("extern IndexedName NameGlobal%d;\n" % unit_names.index(r) for r in d.records))
                    out.append("void* IndexedRecords%d[%d] = {%s};\n" % (
                        i, len(d.records), ", ".join("&NameGlobal%d" % unit_names.index(r) for r in d.records)))
            for d in settings:
                if getattr(d, "entry_callback", None) == "boundcall":
                    d.callback_holder = "&OtherStorage%d" % others.index(d.bound_call)
            out.append("constexpr OtherGlobalRecord Others[] = {\n")
            for i, d in enumerate(others):
                storage = "nullptr" if d.kind == "heappair" else \
                    "&PointerSlotBlock[%d]" % d.record_size if d.kind == "pointerslot" else "&OtherStorage%d" % i
                source = "&ComputedSource%d" % i if d.kind == "computedfloat" else \
                    "&SequenceCounter" if d.kind == "sequencedvalue" else \
                    "&ScaledSource%d" % d.scaled_index if d.kind == "derivedfloat" and d.variant == 2 else \
                    "&BoundCallRuns%d" % i if d.kind == "boundcall" and d.variant == 0 else \
                    "FormatKey%d" % i if d.kind == "formatversion" else "nullptr"
                pointers = "HeapPointers%d" % i if d.kind == "heappair" else \
                    "&PointerSlotList" if d.kind == "pointerslot" else \
                    "IndexedRecords%d" % i if getattr(d, "records", None) else "nullptr"
                text = literal_symbols[("keyed", i)] if ("keyed", i) in literal_symbols else \
                    "OtherText%d" % i if d.kind in ("keyedtext", "modulefactory", "hostregistration", "nameconstant", "formatversion",
                                                    "chararray", "literalstring", "literalflags") or \
                    (d.kind == "hostcall" and d.variant == HOST_CALL_FORMS.index("modulename")) else \
                    literal_symbols[d.text_key] if d.kind == "literalkey" else "nullptr"
                number = d.units if d.kind == "keyedtext" else d.length if d.kind in ("literalkey", "hostregistration") \
                    else len(d.records) if getattr(d, "records", None) else d.record_size
                build = ", &BuildBoundCall%d" % i if d.kind == "boundcall" else ""
                out.append("    {OtherGlobalKind::%s, %s, %s, %s, %s, %d, %d%s},\n" % (
                    OTHER_KINDS[d.kind], storage, source, pointers, text, number, d.variant, build))
            out.append("};\n")
        if settings:
            out.append(self.settings_source(unit, settings))
        if values:
            out.append("GlobalStorage<ValueTypeStorageSize, 8> ValueTypeStorage[%d];\n" % len(values))
            for i, d in enumerate(values):
                out.append("constexpr char16_t ValueTypeName%d[] = %s;\n" % (i, wide("Unit%s.Value%d" % (u, i + 1))))
            out.append("constexpr ValueTypeRecord ValueTypes[] = {\n")
            for i, d in enumerate(values):
                out.append("    {&ValueTypeStorage%s, ValueTypeName%d, %s, {%s}, %s},\n" % (
                    "[%d]" % i, i, self.ref(d.second), ", ".join(str(b) for b in d.flag_bytes),
                    ", ".join(self.ref(k) for k in d.ops)))
            out.append("};\n")
        if phases:
            # Consecutive bytes, except a token that lies apart (apart=1).
            together = [d for d in phases if d.values.get("apart", "0") == "0"]
            if together:
                out.append("uint8_t PhaseTokens[%d];\n" % len(together))
            token_of = {}
            for i, d in enumerate(phases):
                if d in together:
                    token_of[i] = "&PhaseTokens[%d]" % together.index(d)
                else:
                    # In the middle of a room of its own: never next to another token.
                    out.append("uint8_t PhaseTokenRoom%d[16];\n" % i)
                    token_of[i] = "&PhaseTokenRoom%d[8]" % i
            out.append("StaticTypeLayout PhaseLayouts[] = {\n")
            for i, _ in enumerate(phases):
                out.append("    {%s, 16, 8},\n" % wide("Unit%sPhaseLayout%d" % (u, i + 1)))
            out.append("};\n")
            for i, _ in enumerate(phases):
                out.append("void PhaseCallback%d() { StaticTypeLayout::Register(&PhaseLayouts[%d]); }\n" % (i, i))
            out.append("constexpr PhaseCallbackDeclaration PhaseCallbacks[] = {\n")
            for i, _ in enumerate(phases):
                out.append("    {%s, &PhaseCallback%d},\n" % (token_of[i], i))
            out.append("};\n")
        if pipelines:
            out.append("GlobalStorage<PipelineStorageSize> PipelineStorage[%d];\n" % len(pipelines))
            out.append("constexpr PipelineRecord Pipelines[] = {\n")
            for i, d in enumerate(pipelines):
                def storage(target):
                    if target is None:
                        return "nullptr"
                    return "&DeclarationUnit%sPrograms[%d]" % (target.unit.tag, target.ordinal)
                out.append("    {&PipelineStorage[%d], %s, %s, %s},\n" % (
                    i, wide("Unit%sPipeline%d" % (u, i + 1)), storage(d.first_decl), storage(d.last_decl)))
            out.append("};\n")
        if constructed:
            out.append("StartupConstructedGlobal ConstructedStorage[%d];\n" % len(constructed))
            out.append("constexpr ConstructedGlobalRecord Constructed[] = {\n")
            for i, d in enumerate(constructed):
                out.append("    {&ConstructedStorage[%d], %d, %d},\n" % (i, d.ctor, d.number))
            out.append("};\n")
        if modules:
            out.append("ModuleRegistrant ModuleRegistrants[%d];\n" % len(modules))
            names = []
            for i, d in enumerate(modules):
                if d.pin:
                    out.append("static_assert(std::char_traits<char16_t>::length(%s) == %d);\n" % (d.pin, d.length))
                    names.append(d.pin)
                else:
                    out.append("constexpr char16_t ModuleName%d[] = %s;\n" % (i, wide(module_name(d))))
                    names.append("ModuleName%d" % i)
            out.append("constexpr ModuleDeclaration Modules[] = {\n")
            for i, d in enumerate(modules):
                factory = MODULE_FACTORIES.get(d.factory, "&CreateOwnModule<%d>" % d.module_id)
                out.append("    {&ModuleRegistrants[%d], %s, %d, %s, %d, ModuleCreatorClass::%s},\n" % (
                    i, names[i], d.length, factory, d.form, MODULE_CREATORS[d.creator]))
            out.append("};\n")
        if handlers:
            # One function per handler identity of the unit; it tells the
            # frame which one ran.
            functions = {}
            for d in handlers:
                if d.handler[0] != "global" and d.handler not in functions:
                    functions[d.handler] = "BytecodeHandler%d" % len(functions)
                    out.append("void %s(BytecodeFrame& Frame) { Frame.LastHandler = %d; }\n"
                               % (functions[d.handler], len(functions)))
            for i, d in enumerate(handlers):
                out.append("constexpr char16_t HandlerName%d[] = %s;\n" % (i, wide(d.handler_name)))
            out.append("constexpr BytecodeHandlerDeclaration Handlers[] = {\n")
            for i, d in enumerate(handlers):
                function = "static_cast<BytecodeHandler>(&DoNothing)" if d.handler[0] == "global" \
                    else "&" + functions[d.handler]
                out.append("    {%d, %d, %s, HandlerName%d},\n" % (d.table, d.code, function, i))
            out.append("};\n")
        if numbered:
            for i, d in enumerate(numbered):
                out.append("constexpr char16_t NumberedText%d[] = %s;\n" % (i, wide("Unit%sText%03d" % (u, d.code))))
            out.append("constexpr NumberedTextDeclaration NumberedTexts[] = {\n")
            for i, d in enumerate(numbered):
                out.append("    {%d, NumberedText%d},\n" % (d.code, i))
            out.append("};\n")
        if colours:
            # The unit's colours lie together, in declaration order.
            out.append("}  // namespace U%s\n}  // namespace\nColor8 DeclarationUnit%sColors[%d];\nnamespace {\nnamespace U%s {\n"
                       % (u, u, len(colours), u))
            out.append("const DerivedColorDeclaration Colors[] = {\n")
            for i, d in enumerate(colours):
                factors = "nullptr" if d.factors == "none" else "DerivedColors.Factors%s" % d.factors
                out.append("    {&DeclarationUnit%sColors[%d], %d, %s},\n" % (u, i, d.base - 1, factors))
            out.append("};\n")
        names = [d for d in decls if d.kind == "name"]
        texts = [d for d in decls if d.kind == "text"]
        if names:
            out.append(self.names_source(names, pool))
        if texts:
            out.append(self.texts_source(texts, pool))
        counters = {}
        out.append("constexpr DeclarationStep Steps[] = {\n")
        for d in decls:
            family = STEP_KIND[d.kind]
            row = counters.get(family, 0)
            counters[family] = row + 1
            out.append("    {DeclarationKind::%s, %d},\n" % (family, row))
        out.append("};\n}  // namespace U%s\n}  // namespace\n\n" % u)

        def table(name, items):
            return "U%s::%s" % (u, name) if items else "nullptr"
        out.append("extern const DeclarationUnit DeclarationUnit%s{%d, %d, U%s::Steps, %d, %s, %s, %s, %s, %s, %s, %s, %s, %s, %d, %s, %s, %s, %s, %s, %s, %s};\n" % (
            u, unit.number, unit.stretch, u, len(decls), table("Programs", programs), table("Structs", structs),
            table("States", states), table("Resources", resources), table("Settings", settings),
            table("PhaseCallbacks", phases), table("Pipelines", pipelines), table("Constructed", constructed),
            table("Others", others), unit.part, table("Modules", modules), table("Handlers", handlers),
            table("NumberedTexts", numbered), table("Colors", colours), table("Names", names),
            table("Texts", texts), table("ValueTypes", values)))
        return "".join(out)

    def names_source(self, names, pool):
        """A unit's name constants: the globals (zero until declared), their
        literals, the tables' slot texts and copies, and the records."""
        out = []
        symbol = {}
        for i, d in enumerate(names):
            symbol[d] = "NameGlobal%d" % i
            if d.form in ("plain", "temporary"):
                out.append("InternedName NameGlobal%d;\n" % i)
            elif d.form == "withint":
                out.append("NameWithInteger NameGlobal%d{};\n" % i)
            elif d.form == "table":
                out.append("InternedName NameGlobal%d[%d];\n" % (i, d.size))
            elif d.form == "indexed":
                out.append("IndexedName NameGlobal%d{};\n" % i)
            else:
                out.append("GlobalStorage<int32_t(sizeof(NamedSharedRef)), 8> NameGlobal%d;\n" % i)
        if any(d.form == "indexed" for d in names):
            # The module's counter: static data, its first value the module's.
            out.append("uint8_t NameIndexCounter = 7;\n")
        rows = []
        for i, d in enumerate(names):
            text, source = "nullptr", "nullptr"
            if d.form == "table":
                slots = ["nullptr" if s in d.copies else pool.get(d.slot_keys[s], not d.narrow)
                         for s in range(d.size)]
                out.append("constexpr const void* NameSlots%d[] = {%s};\n" % (i, ", ".join(slots)))
                text = "NameSlots%d" % i
                if d.copies:
                    out.append("constexpr const void* NameFrom%d[] = {%s};\n" % (i, ", ".join(
                        "&" + symbol[d.copies[s]] if s in d.copies else "nullptr" for s in range(d.size))))
                    source = "NameFrom%d" % i
            elif d.form == "namedrefcopy":
                out.append("constexpr const void* NameFrom%d[] = {&%s};\n" % (i, symbol[d.source]))
                source = "NameFrom%d" % i
            else:
                text = pool.get(d.text, not d.narrow)
            rows.append("    {&NameGlobal%d, NameForm::%s, %s, %d, %s, %s, %s},\n" % (
                i, NAME_FORMS[d.form], "true" if d.narrow else "false", d.size, text, source,
                "&NameIndexCounter" if d.form == "indexed" else "nullptr"))
        out.append("constexpr NameDeclaration Names[] = {\n" + "".join(rows) + "};\n")
        return "".join(out)

    def texts_source(self, texts, pool):
        """A unit's text constants: the storage of each global or group, the
        literals each reads (by identity, so shared ones are one constant),
        the String constants a joined one reads, and the records."""
        out = []
        rows = []
        sizes = {"string": "sizeof(String)", "measured": "sizeof(String)", "joined": "sizeof(String)",
                 "widenedjoin": "sizeof(String)", "hostgroup": "sizeof(String) * 3",
                 "displaystring": "sizeof(DisplayText)", "display": "sizeof(DisplayText)",
                 "framerates": "sizeof(FrameRateEntry) * CommonFrameRateCount",
                 "numberednames": "sizeof(NamedSharedRef) * 10", "narrow": "sizeof(NarrowString)"}
        symbol = {}
        for i, d in enumerate(texts):
            symbol[d] = "TextGlobal%d" % i
            size = sizes.get(d.form) or ("sizeof(String) * %d" % len(d.units) if d.form == "group"
                                         else "sizeof(DisplayText) * %d" % d.size)
            out.append("GlobalStorage<int32_t(%s), 8> TextGlobal%d;\n" % (size, i))
        for i, d in enumerate(texts):
            v = d.values

            def own(*slot, d=d):
                return ("own", d.unit.tag, v["_run"], v["_index"]) + slot

            def token(key, *slot, d=d):
                given = d.literal_tokens[key]
                return own(key, *slot) if given == "own" else text_key(d, given)
            literals, count, parts, narrow_literal, rates = [], 1, "nullptr", "nullptr", "nullptr"
            f = d.form
            if f == "string":
                literals = [pool.get(d.text, True, d.units[0] - 1)]
            elif f in ("measured", "displaystring", "hostgroup"):
                literals = [pool.get(own(), True, d.units[0] - 1)]
                count = 3 if f == "hostgroup" else 1
            elif f == "group":
                literals = [pool.get(own(j), True, n - 1) for j, n in enumerate(d.units)]
                count = len(d.units)
            elif f == "joined":
                # The module's one middle literal of that length.
                literals = [pool.get(("unit", d.unit.tag, "JoinMiddle"), True, d.middle)]
                out.append("constexpr const void* TextParts%d[] = {&%s, &%s};\n" % (
                    i, symbol[d.parts[0]], symbol[d.parts[1]]))
                parts = "TextParts%d" % i
            elif f == "display":
                literals = [pool.get(token(k)) for k in ("lit1", "lit2", "lit3")]
            elif f == "displaygroup":
                for j in range(d.size):
                    literals += [pool.get(own("lit1", j)), pool.get(token("lit2")), pool.get(own("lit3", j))]
                count = d.size
            elif f == "framerates":
                literals = [pool.get(token("lit2"))]
                for j in range(len(d.rates)):
                    literals += [pool.get(own("first", j)), pool.get(own("third", j, 0)),
                                 pool.get(own("third", j, 1))]
                out.append("constexpr int32_t TextRates%d[] = {%s};\n" % (
                    i, ", ".join("%d, %d" % r for r in d.rates)))
                rates = "TextRates%d" % i
                count = len(d.rates)
            elif f == "numberednames":
                # The module's format literal: one number, 1 to 10.
                out.append("constexpr char16_t NumberedNameFormat%d[] = %s;\n" % (
                    i, wide("%s.Numbered%d.%%d" % (d.unit.tag.replace("_", ""), i))))
                literals = ["NumberedNameFormat%d" % i]
                count = 10
            elif f == "narrow":
                narrow_literal = pool.get(d.text, False, d.length)
                count = d.length
            elif f == "widenedjoin":
                widened, head, segment, tail = d.pieces
                narrow_literal = pool.get(own("widened"), False, widened)
                literals = [pool.get(own("head"), True, head), pool.get(own("segment"), True, segment),
                            pool.get(own("tail"), True, tail)]
            lits = "nullptr"
            if literals:
                out.append("constexpr const char16_t* TextLiterals%d[] = {%s};\n" % (i, ", ".join(literals)))
                lits = "TextLiterals%d" % i
            rows.append("    {&TextGlobal%d, TextForm::%s, %d, %s, %s, %s, %s},\n" % (
                i, TEXT_FORMS[f], count, lits, parts, narrow_literal, rates))
        out.append("constexpr TextDeclaration Texts[] = {\n" + "".join(rows) + "};\n")
        return "".join(out)

    # Signatures of the commands' functions and their callables, by operation.
    COMMAND_SIGNATURES = {19: ("", "CommandNoArguments"), 18: ("const DynArray<String>&", "CommandWithArguments"),
                          17: ("World*", "CommandWithWorld"),
                          16: ("const DynArray<String>&, World*", "CommandWithArgumentsAndWorld"),
                          15: ("const SettingCommandArgs&", "CommandWithAll"), 14: ("LogSink*", "CommandWithOutput"),
                          11: ("", "SettingsCallback")}

    def settings_source(self, unit, settings):
        """A unit's settings: the names, module variables and defaults, the
        functions the commands and callbacks bind, the further records of the
        later shapes, and the table."""
        u = unit.tag
        out = []
        later = [d for d in settings if self.needs_extra(d)]
        if later:
            # Mid-file on purpose: only sources with these shapes pay for it.
            out.append('}  // namespace U%s\n}  // namespace\n#include "declarations/common/setting_declarations.h"\n'
                       'namespace {\nnamespace U%s {\n' % (u, u))
        out.append("GlobalStorage<SettingHolderSize, 8> HolderStorage[%d];\n" % len(settings))
        if later:
            out.append("int32_t SettingRuns[%d];\n" % len(settings))
        if any(d.help_form == "display" for d in settings):
            out.append("constexpr char16_t DisplayHelpShared[] = %s;\n" % wide("u%s.SharedHelp" % u))
        callback_of = {}
        for i, d in enumerate(settings):
            name = "u%s.Setting%02d" % (u, i + 1)
            if d.name_length:
                name = (name + ".Registered" + "x" * 120)[:d.name_length - 1]
            if d.name_from and d.name_from != "global":
                pass  # a pinned text of a header
            else:
                out.append("constexpr char16_t SettingName%d[] = %s;\n" % (i, wide(name)))
                if d.name_length:
                    out.append("static_assert(sizeof(SettingName%d) / sizeof(char16_t) == %d);\n" % (i, d.name_length))
            named_float = d.setting == "bindfloat" and d.name_from == "global"
            if named_float:
                # The module keeps the pointer to the float's name right after the float.
                out.append("struct { float Value; const char16_t* Name; } NamedVariable%d = {%s, SettingName%d};\n"
                           % (i, self.value_of(d, "float"), i))
            elif d.name_from == "global":
                out.append("const char16_t* SettingNamePointer%d = SettingName%d;\n" % (i, i))
            fed = d.entry_callback == "boundcall"
            if d.setting in ("bindint", "bindfloat") and not d.pin and not named_float and not fed:
                ctype = "int32_t" if d.setting == "bindint" else "float"
                first = next(x for x in settings if x.alias == d.alias) if d.alias else d
                if first is d:
                    out.append("%s BoundVariable%d = %s;\n" % (ctype, i, self.value_of(d, ctype)))
            if d.setting == "int" and d.default.startswith("var:"):
                out.append("int32_t DefaultSource%d = %s;\n" % (i, d.default[4:]))
            if d.setting == "string" and d.string_length:
                text = (("Default%s" % u) * 8)[:d.string_length]
                out.append("constexpr char16_t StringDefault%d[] = %s;\n" % (i, wide(text)))
            if d.setting == "text" and d.default != "empty":
                out.append("constexpr char16_t StringDefault%d[] = %s;\n" % (i, wide("Text%s" % u)))
            if d.setting == "string" and d.default.startswith("narrow:"):
                out.append('constexpr char NarrowDefault%d[] = "%s";\n' % (i, ("n%s" % u.lower() * 8)[:int(d.default[7:])]))
            if d.setting in ("bindstring",) or (d.setting == "string" and d.default == "constant"):
                out.append("GlobalStorage<StringConstantStorageSize, 8> StringStorage%d;\n" % i)
            if d.setting == "registered":
                out.append("GlobalStorage<RegisteredSettingStorageSize, 8> RegisteredStorage%d;\n" % i)
            if d.help_form == "display":
                out.append("constexpr char16_t DisplayShown%d[] = %s;\n" % (i, wide("Shown help of u%s.%d" % (u, i + 1))))
            if d.help_form == "formatted":
                out.append("constexpr char16_t HelpFormat%d[] = %s;\n" % (i, wide("Scale of u%s.%d (default %%.2f)" % (u, i + 1))))
            if d.setting == "command" and d.op is None:
                out.append("int32_t CommandRuns%d = 0;\nvoid Command%d() { ++CommandRuns%d; }\n" % (i, i, i))
            elif d.op is not None and d.callable == "function":
                out.append("void Command%d(%s) { ++SettingRuns[%d]; }\n" % (i, self.COMMAND_SIGNATURES[d.op][0], i))
            elif d.op is not None and d.callable == "lambda":
                args, holder = self.COMMAND_SIGNATURES[d.op]
                out.append("void MakeLambda%d(void* Target) {\n  *static_cast<%s*>(Target) = %s::CreateLambda([](%s) { ++SettingRuns[%d]; });\n}\n"
                           % (i, holder, holder, args, i))
            if d.with_setting != "none":
                out.append("uint64_t CallbackHandle%d = 0;\nGlobalStorage<CallableStorageSize, 8> CallableStorage%d;\n"
                           "int32_t WithVariable%d = %d;\n" % (i, i, i, 0 if d.with_setting == "bind" else 40 + i))
            if d.entry_callback and not fed:
                if d.entry_callback not in callback_of:
                    callback_of[d.entry_callback] = i
                    out.append("void EntryCallback%d(SettingEntry&) { ++SettingRuns[%d]; }\n" % (i, i))
        bools = [d for d in settings if d.setting == "bindbool" and not d.pin]
        if bools:
            # One byte each, side by side.
            out.append("bool BoundBools[%d] = {%s};\n" % (len(bools), ", ".join(
                "false" if d.default == "0" else "true" for d in bools)))

        def variable(d):
            if d.pin:
                return "&" + d.pin
            if d.setting == "bindfloat" and d.name_from == "global":
                return "&NamedVariable%d.Value" % settings.index(d)
            if d.entry_callback == "boundcall":
                return "&ScaledSource%d" % d.scaled_index
            if d.setting == "bindbool":
                return "&BoundBools[%d]" % bools.index(d)
            first = next(x for x in settings if x.alias == d.alias) if d.alias else d
            return "&BoundVariable%d" % settings.index(first)
        for i, d in enumerate(settings):
            if not self.needs_extra(d):
                continue
            op = d.op or 0
            runs = callback_of.get(d.entry_callback, i)

            def fn(target_op, d=d, i=i):
                return "&Command%d" % i if d.op == target_op and d.callable == "function" and d.op != 11 or \
                    (target_op == 19 and d.op == 11 and d.callable == "function") else "nullptr"
            fields = [
                "SettingHelpForm::%s" % {"literal": "Literal", "display": "Display", "formatted": "Formatted"}[d.help_form],
                "DisplayHelpShared" if d.help_form == "display" else "nullptr",
                "DisplayShown%d" % i if d.help_form == "display" else "nullptr",
                "0.75" if d.help_form == "formatted" else "0.0",
                ("&NamedVariable%d.Name" if d.setting == "bindfloat" else "&SettingNamePointer%d") % i
                if d.name_from == "global" else "nullptr",
                str(op),
                "CommandCallableForm::%s" % {"function": "Function", "lambda": "Lambda", "donothing": "DoNothing"}[d.callable],
                fn(19), fn(18), fn(17), fn(16), fn(15), fn(14),
                "&MakeLambda%d" % i if d.callable == "lambda" else "nullptr",
                "&EntryCallback%d" % callback_of[d.entry_callback]
                if d.entry_callback and d.entry_callback != "boundcall" else "nullptr"]
            numbers = d.numbers or (0, 0, 0, 0)
            fields += [str(numbers[0]), str(numbers[1]), str(numbers[2]), str(numbers[3])]
            narrow = d.setting == "string" and d.default.startswith("narrow:")
            fields += ["NarrowDefault%d" % i if narrow else "nullptr", str(int(d.default[7:]) + 1) if narrow else "0",
                       "&StringStorage%d" % i if d.setting == "bindstring" or (d.setting == "string" and d.default == "constant") else "nullptr",
                       "&CallbackHandle%d" % i if d.with_setting != "none" else "nullptr",
                       "&CallableStorage%d" % i if d.with_setting != "none" else "nullptr",
                       {"bind": "7", "default": "3"}.get(d.with_setting, "0"),
                       "&SettingRuns[%d]" % runs,
                       d.callback_holder if d.entry_callback == "boundcall" else "nullptr"]
            out.append("constexpr SettingExtraRecord SettingExtra%d = {%s};\n" % (i, ", ".join(fields)))
        out.append("constexpr SettingRecord Settings[] = {\n")
        kinds = {"int": "Int", "float": "Float", "string": "String", "bindint": "BindInt",
                 "bindfloat": "BindFloat", "bindbool": "BindBool", "command": "CommandA",
                 "bindstring": "BindString", "bool": "Bool", "text": "Text", "registered": "Registered",
                 "service": "ServiceCommand", "callback": "ChangeCallback"}
        for i, d in enumerate(settings):
            kind = kinds[d.setting]
            if d.setting == "int" and d.entry_only:
                kind = "IntEntry"
            elif d.holder == "entrypointer":
                kind = "IntEntryPointer"
            elif d.holder == "valuepointer":
                kind = "FloatValuePointer"
            elif d.op is not None and d.setting == "command":
                kind = "Command"
            elif d.with_setting != "none":
                kind = "SettingWithCallback"
            help_ref = "HelpFormat%d" % i if d.help_form == "formatted" else self.ref(d.help) if d.help else "nullptr"
            int_default = d.default if d.setting == "int" and not d.default.startswith("var:") else \
                "1" if d.setting == "bool" else "0"
            float_default = self.value_of(d, "float") if d.setting == "float" else "0.0f"
            int_from = "&DefaultSource%d" % i if d.setting == "int" and d.default.startswith("var:") else \
                "&WithVariable%d" % i if d.with_setting == "default" else "nullptr"
            int_variable = variable(d) if d.setting == "bindint" else \
                "&WithVariable%d" % i if d.with_setting == "bind" else "nullptr"
            name = d.name_from if d.name_from and d.name_from != "global" else "SettingName%d" % i
            holder = "&RegisteredStorage%d" % i if d.setting == "registered" else "&HolderStorage[%d]" % i
            string_default = "StringDefault%d" % i if (d.setting == "string" and d.string_length) or \
                (d.setting == "text" and d.default != "empty") else "nullptr"
            out.append("    {%s, SettingDeclarationKind::%s, %s, %s, 0x%X, %s, %s, %s, %s, %s, %s, %s, %s, %s},\n" % (
                holder, kind, name, help_ref, d.flags, int_default, float_default, int_from, int_variable,
                variable(d) if d.setting == "bindfloat" else "nullptr",
                "&Command%d" % i if d.setting == "command" and d.op is None else "nullptr",
                variable(d) if d.setting == "bindbool" else "nullptr",
                string_default, "&SettingExtra%d" % i if self.needs_extra(d) else "nullptr"))
        out.append("};\n")
        return "".join(out)

    @staticmethod
    def needs_extra(d):
        return d.op is not None or d.setting in ("registered", "bindstring", "service", "callback") or \
            d.help_form != "literal" or d.name_from == "global" or d.entry_callback or \
            (d.setting == "string" and (d.default.startswith("narrow:") or d.default == "constant"))

    def value_of(self, decl, ctype, value=None):
        value = decl.default if value is None else value
        if value.startswith("cfg:"):
            # A configured value: equal labels give equal values.
            number = 0.25 + (stable_hash(value) % 1000) / 8.0
            return ("%sf" % repr(number)) if ctype == "float" else str(int(number * 8))
        if ctype == "float":
            return "%sf" % repr(float(value))
        return str(int(float(value)))

    def units_source(self):
        order = sorted(self.units, key=Unit.order)
        out = ["// Generated by generate_declarations.py from the manifest: do not edit.\n",
               "#include \"declarations/gpu/declaration_runner.h\"\n\n"]
        for unit in order:
            out.append("extern const DeclarationUnit DeclarationUnit%s;\n" % unit.tag)
        out.append("namespace {\nconst DeclarationUnit* const Units[] = {\n")
        for unit in order:
            out.append("    &DeclarationUnit%s,\n" % unit.tag)
        out.append("};\n}  // namespace\n\n")
        out.append("DeclarationUnitList GetDeclarationUnits() { return {Units, %d}; }\n" % len(order))
        return "".join(out)


def member_name_pool(units):
    most = max([len(d.members) for u in units for d in u.declarations if d.kind == "struct"] +
               [len(d.local_members) for u in units for d in u.declarations if d.kind == "program"] + [0])
    out = ["// Generated by generate_declarations.py from the manifest: do not edit.\n",
           "#include \"declarations/gpu/generated_support.h\"\n\n",
           "const char16_t* const MemberNames[%d] = {\n" % max(most, 1)]
    for i in range(max(most, 1)):
        out.append('    u"Member%d",\n' % i)
    out.append("};\n")
    return "".join(out), most


HEADER = "// Generated by generate_declarations.py from the manifest: do not edit.\n" \
         "#include \"shared_entries.h\"\n\n"


def source_files(units):
    """The generated sources and the units each holds: one per unit with
    program types (the large ones), one for all other units together."""
    files = OrderedDict()
    for unit in units:
        if any(d.kind == "program" for d in unit.declarations):
            files["unit_%s.cpp" % unit.tag] = [unit]
        else:
            files.setdefault("small_units.cpp", []).append(unit)
    return files


def write_if_changed(path, text):
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def counts(units, ids):
    totals = OrderedDict((k, 0) for k in ("program", "struct", "state", "resource", "constructed",
                                          "other", "setting", "phase", "pipeline", "module", "handler",
                                          "numberedtext", "colour", "name", "text", "valuetype"))
    declarations = 0
    for unit in units:
        for d in unit.declarations:
            declarations += 1
            totals["state" if d.kind in STATE_KIND else "other" if d.kind in OTHER_KINDS else
                   "handler" if d.kind in ("handlerslot", "handlername") else d.kind] += 1
            if d.kind == "program" and d.inplace:
                totals["struct"] += 1
    lines = ["declarations %d" % declarations, "units %d" % len(units)]
    lines += ["%s %d" % (k, v) for k, v in totals.items()]
    for field in ("create", "compiled", "hook", "filter", "fifth"):
        distinct = set()
        for unit in units:
            for d in unit.declarations:
                if d.kind == "program":
                    distinct.add(getattr(d, field))
        lines.append("distinct-%s %d" % (field, len(distinct)))
    return "\n".join(lines) + "\n"


# --- A manifest of the full size ------------------------------------------------

def split(total, parts):
    return [total // parts + (1 if i < total % parts else 0) for i in range(parts)]


def synthetic_manifest():
    """2,485 declarations in 48 units: 1,314 program types with 124, 417,
    1,006, 528 and 3 distinct CreateInstance, CreateCompiled, EnvironmentHook,
    CompileFilter and FifthCallback functions, 51 struct types, 185 state
    objects, 54 resource globals, 27 other globals (here constructed globals),
    823 settings and 32 phase callbacks."""
    program_units = [1, 5, 10, 13, 15, 18, 21, 23, 25, 27, 31, 34, 39, 41, 44, 47]
    programs = split(1314, 16)
    creates, compiled, hooks, filters = split(124, 16), split(417, 16), split(1006, 16), split(528, 16)
    structs, settings, states = split(51, 16), split(823, 16), split(185, 16)
    lines = ["# A manifest of the full size, for the generator's build-cost test."]
    other_units = [u for u in range(1, 49) if u not in program_units]
    resources, others, phases = split(54, 32), split(27, 32), split(32, 32)
    for u in range(1, 49):
        lines.append("unit %d" % u)
        if u in program_units:
            i = program_units.index(u)
            lines.append("blend count=%d" % states[i])
            inplace = u == 27
            lines.append("struct count=%d size=64 members=4:1x3,6x5" % (structs[i] - inplace))
            if inplace:
                lines.append("program group=P kind=0 stage=3 size=280 create==I0 compiled==C0 hook==E0 "
                             "filter==F0 third==T0 extra=inplace")
            size = 280 if inplace else 280 + 8 * i
            fifth = "ReturnTrue"
            if i == 0:
                fifth = "ReturnTrue|=Q1|=Q2"
            lines.append("program count=%d group=G kind=0 stage=3 size=%d create==I{n%%%d} compiled==C{n%%%d} "
                         "hook==E{n%%%d} filter==F{n%%%d} fifth=%s third==T{n%%7}"
                         % (programs[i] - inplace, size, creates[i], compiled[i], hooks[i], filters[i], fifth))
            lines.append("setting count=%d kind=int default=1 flags=0x20" % settings[i])
        else:
            i = other_units.index(u)
            lines.append("resource count=%d" % resources[i])
            if others[i]:
                lines.append("constructed count=%d ctor=1" % others[i])
            lines.append("phase count=%d" % phases[i])
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--out")
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--counts", action="store_true")
    parser.add_argument("--synthetic")
    parser.add_argument("--outputs", action="store_true", help="print the names of the generated files")
    parser.add_argument("manifests", nargs="*")
    args = parser.parse_args()
    if args.synthetic:
        write_if_changed(args.synthetic, synthetic_manifest())
        return 0
    try:
        units = expand(read_manifests(args.manifests))
        ids = analyse(units)
    except ManifestError as error:
        print("error: %s" % error, file=sys.stderr)
        return 1
    if args.outputs:
        names = ["shared_entries.h", "shared_entries.cpp", "declaration_units.cpp", "member_names.cpp"]
        print(";".join(names + list(source_files(units))))
    if args.list:
        for unit in units:
            for decl in unit.declarations:
                print(describe(decl))
    if args.counts:
        sys.stdout.write(counts(units, ids))
    if args.out:
        os.makedirs(args.out, exist_ok=True)
        emitter = Emitter(units, ids)
        pool, _ = member_name_pool(units)
        write_if_changed(os.path.join(args.out, "member_names.cpp"), pool)
        write_if_changed(os.path.join(args.out, "shared_entries.h"), emitter.shared_header())
        write_if_changed(os.path.join(args.out, "shared_entries.cpp"), emitter.shared_source())
        write_if_changed(os.path.join(args.out, "declaration_units.cpp"), emitter.units_source())
        for name, held in source_files(units).items():
            write_if_changed(os.path.join(args.out, name),
                             HEADER + "".join(emitter.unit_source(unit) for unit in held))
    return 0


if __name__ == "__main__":
    sys.exit(main())
