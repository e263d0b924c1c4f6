#!/usr/bin/env python3
"""Checks of the declaration generator, run by CTest:
generator_test.py <stage> <generator> <manifest>...

Stages (each one CTest test, so that none runs long):
- refusals, part-refusals: every malformed line (of the units, of the module
  parts) is refused with its file and line;
- listing: the small examples of the layout, stretch, part and handler rules
  expand as they should, and the listing of the real manifests is stable and
  has one line per declaration;
- full: a manifest of the full size expands to the figures it was made for.
"""
import concurrent.futures
import os
import subprocess
import sys
import tempfile

STAGE = sys.argv[1]
GENERATOR = sys.argv[2]
MANIFESTS = sys.argv[3:]
if STAGE not in ("refusals", "part-refusals", "listing", "full"):
    sys.exit("unknown stage %r" % STAGE)
failures = []


def run(*args):
    return subprocess.run([sys.executable, GENERATOR, *args], capture_output=True, text=True)


def list_manifest(work, name, text):
    """The generator's listing of a manifest of the given text."""
    path = os.path.join(work, name)
    with open(path, "w") as f:
        f.write(text)
    return run("--list", path)


def check(condition, message):
    if not condition:
        failures.append(message)


# Lines that do not fit their kind, each with the text the error must hold.
BAD = [
    ("program group=G kind=0 stage=3 size=283 create=own compiled=own hook=own filter=own third=own", "multiple of 8"),
    ("program group=G kind=0 stage=9 size=280 create=own compiled=own hook=own filter=own third=own", "out of range"),
    ("program group=G kind=0 stage=3 size=288 create==I1 compiled=own hook=own filter=own third=own\n"
     "program group=G kind=0 stage=3 size=296 create==I1 compiled=own hook=own filter=own third=own", "instance sizes"),
    ("program group=G kind=0 stage=3 size=320 create==I1 compiled=own hook=own filter=own third=own\n"
     "program group=G kind=2 stage=3 size=320 create==I1 compiled=own hook=own filter=own third=own", "kinds 0 and 2"),
    ("program group=G kind=0 stage=3 perm=4 size=280 create=own compiled=own hook=DoNothing filter=own third=own",
     "environment hook"),
    ("program group=G kind=0 stage=3 size=304 create=SharedCreateInstance16 compiled=own hook=own filter=own third=own",
     "296-byte"),
    ("program count=2 group=G name=Same kind=0 stage=3 size=280 create=own compiled=own hook=own filter=own third=own",
     "given twice"),
    ("struct size=48 members=4:1x3,6x5", "struct size of 64"),
    ("program group=G kind=0 stage=3 size=280 create=own compiled=own hook=own filter=own third=own localsize=32",
     "for extra=inplace"),
    ("program group=G kind=0 stage=6 size=280 create=own compiled=own hook=own filter=own third=own extra=inplace "
     "localsize=32 localmembers=4:4", "local members end"),
    ("struct size=16 members=5", "TYPE"),
    ("struct size=48 chain=AppendOtherMember", "chain is AppendEffectStructMember32"),
    ("depth bytes=01.02", "14 bytes"),
    ("setting kind=color default=1", "unknown setting kind"),
    ("setting kind=int default=abc", "int32 default"),
    ("setting kind=registered namelength=51 value=1024 second=0 third=512", "setting needs flag"),
    ("setting kind=registered value=1024 second=0 third=512 flag=256", "flag=256 is out of range"),
    ("setting kind=int default=1 value=1024", "for registered settings"),
    ("setting kind=callback namelength=40", "for registered settings"),
    ("pipeline first=u1.p9", "names no declared program type"),
    ("texture count=2", "unknown kind"),
    ("blend count=0", "positive"),
    ("blend colour=1", "takes no key"),
    ("blend count", "key=value"),
    ("unit 1", "given twice"),
    # The module parts.
    ("part 3", "part needs"),
    ("part 1\nmodules inventory=1:8O,3:9D", "number its rows"),
    ("part 1\nmodules inventory=1:8X", "is not lengthF"),
    ("part 1\nsetting kind=int default=1", "names its stretch"),
    ("part 1\nsetting stretch=2 kind=string default=abc", "len:"),
    ("part 1\nsetting stretch=2 kind=float holder=entry", "holder=entry"),
    ("part 1\nbindrow stretch=5 int=1 float=0 bool=0 zero=0 flagged=0\nbindings zero=int:1",
     "do not add up"),
    ("part 1\nbindrow stretch=5 int=1 float=0 bool=0 zero=2 flagged=0\nbindings zero=int:2",
     "cannot all hold"),
    ("part 1\ndefaults ints=0:2 flags_int=0:2 stretches=4:1", "do not add up"),
    ("part 1\nsetting stretch=2 kind=command op=12", "out of range"),
    ("part 1\nsetting stretch=2 kind=int callable=lambda", "callable is function"),
    ("part 1\nsetting stretch=2 kind=callback callable=lambda", "a callback in its holder"),
    ("part 1\nsetting stretch=2 kind=float help=display", "help=display"),
    ("part 1\nsetting stretch=2 kind=int callback=Shared", "callback= is for a bound"),
    ("part 1\nsetting stretch=2 kind=bindint callback=boundcall", "callback=boundcall is for a bound float"),
    ("part 1\nboundcall stretch=2 shape=stateless", "go together"),
    ("part 1\nboundcall stretch=2 shape=stateless\nderivedfloat stretch=2 form=scaled\n"
     "setting stretch=2 place=-2 kind=bindfloat callback=boundcall", "stands after its bound call"),
    ("part 1\nsetting stretch=2 kind=int holder=valuepointer", "valuepointer"),
    ("part 2\nbindrow stretch=7 int=0 float=0 bool=0 string=1 zero=1 flagged=0\nbindings zero=int:0",
     "String variables written"),
    ("part 1\nhandler stretch=2 table=third code=1", "main or secondary"),
    ("part 1\nhandler stretch=2 table=secondary code=255", "out of range"),
    ("part 1\nhandler stretch=2 table=main code=-1", "out of range"),
    ("part 1\nhandler stretch=2 table=main code=7 handler=Shared", "own, run, =Label or DoNothing"),
    ("part 1\nhandler stretch=2 table=main code=7\nhandler stretch=3 table=secondary code=7\n"
     "handler stretch=4 table=main code=7", "code 7 of the main table given twice"),
    ("part 1\nliteralkey stretch=2 length=5 text==T\nliteralkey stretch=2 length=6 text==T", "has 5 characters"),
    ("part 1\nliteralkey stretch=2 length=5 text=Shared", "own, =Label or a header's constant"),
    # Name and text constants.
    ("part 1\nname stretch=2 form=list", "a name's form"),
    ("part 1\nname stretch=2 form=namedref encoding=wide", "encoding is narrow or wide"),
    ("part 1\nname stretch=2 form=table size=3 copy=0:Missing", "no plain name constant 'Missing'"),
    ("part 1\nname stretch=2 as=Plain\nname stretch=2 form=namedrefcopy of=Plain",
     "names (of=) a named shared reference"),
    ("part 1\nname stretch=2 as=Twice\nname stretch=2 as=Twice", "label 'Twice' given twice"),
    ("part 1\nname stretch=2 text=Not_A.Text", "is not a text"),
    ("part 1\ntext stretch=2 form=string", "needs units="),
    ("part 1\ntext stretch=2 form=string units=8 text=Same\ntext stretch=3 form=string units=9 text=Same",
     "has 8 units, not 9"),
    ("part 1\ntext stretch=2 form=joined first=A third=B middle=6", "first= names no String constant"),
    ("part 1\ntext stretch=2 form=framerates rates=12:1.15:1", "14 entries, not 2"),
    ("part 1\ntext stretch=2 form=display units=4", "takes no key units"),
    ("part 1\ntext stretch=2 form=string units=5 text=TooLong", "longer than 4 characters"),
    ("part 2\nnumberedtext stretch=3 count=2 code=4", "code 4 of the numbered text table given twice"),
    ("part 2\ncolour stretch=3 base=6", "out of range"),
    ("part 2\ncolour stretch=3 base=1 factors=C", "none, A or B"),
    ("part 2\nkeyedtext stretch=3 units=12 flag=2", "out of range"),
    ("part 2\nhostcall stretch=3 form=records", "follows one to three indexed name records"),
    ("part 1\nhostregistration stretch=3", "hostregistration needs length"),
    ("part 1\nhostregistration stretch=3 length=0", "out of range"),
]
with tempfile.TemporaryDirectory() as work:
  if STAGE in ("refusals", "part-refusals"):
    cases = [(body, expected) for body, expected in BAD if body.startswith("part ") == (STAGE == "part-refusals")]

    def refuse(index):
        # Each case in a folder of its own, so that a few run side by side.
        folder = os.path.join(work, "case%d" % index)
        os.mkdir(folder)
        path = os.path.join(folder, "bad.decl")
        with open(path, "w") as f:
            f.write("# a comment line\nunit 1\n" + cases[index][0] + "\n")
        return run("--list", path)

    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        results = list(pool.map(refuse, range(len(cases))))
    for (body, expected), result in zip(cases, results):
        bad_line = 3 + body.count("\n")
        check(result.returncode != 0, "accepted: %r" % body)
        check("bad.decl:%d:" % bad_line in result.stderr, "no file and line for %r: %s" % (body, result.stderr))
        check(expected in result.stderr, "wrong reason for %r: %s" % (body, result.stderr))

  if STAGE == "listing":
    # The layout rule: three scalars then five 8-byte members make 64 bytes;
    # a 3-component member at 144 leaves room for a scalar at 156.
    result = list_manifest(work, "good.decl", "unit 3\nstruct size=64 members=4:1x3,6x5\n"
                           "struct size=160 members=4:4x9,4:3,2\nstruct size=32 members=4:3,4:2\n")
    check(result.returncode == 0, "layout rule examples refused: " + result.stderr)

    # Units of two stretches may share a number; they run stretch by stretch.
    stretches = os.path.join(work, "stretches.decl")
    with open(stretches, "w") as f:
        f.write("unit 2 stretch=50\nblend\nunit 2 stretch=44\nphase\nunit 1 stretch=50\nsampler mode=0 axes=0.0.0\n")
    out = os.path.join(work, "stretch_out")
    result = run("--out", out, stretches)
    check(result.returncode == 0, "two stretches refused: " + result.stderr)
    with open(os.path.join(out, "declaration_units.cpp")) as f:
        order = [line.strip() for line in f if line.strip().startswith("&DeclarationUnit")]
    check(order == ["&DeclarationUnit44_02,", "&DeclarationUnit50_01,", "&DeclarationUnit50_02,"],
          "start-up order: %s" % order)

    # A part's families interleave by place: the registration opens its
    # stretch, the written-out declarations follow, then the dealt ones.
    result = list_manifest(work, "parts.decl", "part 1\nsetting stretch=2 kind=bindint pin=X zero=1\n"
                           "bindrow stretch=2 int=2 float=0 bool=1 zero=1 flagged=0\n"
                           "bindings flags_int=0:2 flags_bool=0:1 zero=int:1\n"
                           "modules inventory=1:3D,2:4B\n")
    check(result.returncode == 0, "parts refused: " + result.stderr)
    kinds = [" ".join(l.split()[:4]) for l in result.stdout.splitlines()]
    check(kinds == ["part=1 stretch=1 #1 module", "part=1 stretch=2 #1 module", "part=1 stretch=2 #2 setting",
                    "part=1 stretch=2 #3 setting", "part=1 stretch=2 #4 setting"], "part order: %s" % kinds)
    check("creator=base" in result.stdout.splitlines()[1], "a B row without the base creator")

    # A handler line declares, per code, its slot and right after it its name;
    # handler=run is one function for the whole line.
    result = list_manifest(work, "handlers.decl", "part 1\nhandler stretch=3 table=main count=2 code=9|5 handler=run\n"
                           "handler stretch=3 table=secondary code=9\n")
    check(result.returncode == 0, "handlers refused: " + result.stderr)
    rows = [l.split() for l in result.stdout.splitlines()]
    check([(r[3], r[5]) for r in rows] == [("handlerslot", "code=9"), ("handlername", "code=9"),
                                           ("handlerslot", "code=5"), ("handlername", "code=5"),
                                           ("handlerslot", "code=9"), ("handlername", "code=9")],
          "handler order: %s" % rows)
    check(len({r[7] for r in rows[:4]}) == 1 and rows[4][7] != rows[0][7], "handler identities: %s" % rows)
    check(len({r[6] for r in rows[::2]}) == 3, "handler names: %s" % rows)


    # Listing of the real manifests: stable, one line per declaration.
    first = run("--list", *MANIFESTS)
    second = run("--list", *MANIFESTS)
    counts = run("--counts", *MANIFESTS)
    check(first.returncode == 0 and first.stdout == second.stdout, "listing is not stable")
    total = [l for l in counts.stdout.splitlines() if l.startswith("declarations ")]
    check(total and int(total[0].split()[1]) == len(first.stdout.splitlines()),
          "listing has not one line per declaration")

  if STAGE == "full":
    # The full-size manifest.
    synthetic = os.path.join(work, "full.decl")
    subprocess.run([sys.executable, GENERATOR, "--synthetic", synthetic], check=True)
    result = run("--counts", "--out", os.path.join(work, "out"), synthetic)
    check(result.returncode == 0, "full-size manifest refused: " + result.stderr)
    figures = dict(line.split() for line in result.stdout.splitlines())
    expected = {"declarations": "2485", "units": "48", "program": "1314", "struct": "51", "setting": "823",
                "phase": "32", "state": "185", "resource": "54", "constructed": "27",
                "distinct-create": "124", "distinct-compiled": "417", "distinct-hook": "1006",
                "distinct-filter": "528", "distinct-fifth": "3"}
    for key, value in expected.items():
        check(figures.get(key) == value, "full size: %s is %s, not %s" % (key, figures.get(key), value))
    # One source per unit with program types, one for the other 32 units.
    sources = sorted(n for n in os.listdir(os.path.join(work, "out")) if n.endswith(".cpp"))
    check(len([n for n in sources if n.startswith("unit_")]) == 16, "sources: %s" % sources)
    check("small_units.cpp" in sources, "no source of the small units")

for failure in failures:
    print("FAIL:", failure)
print("%d failures" % len(failures))
sys.exit(1 if failures else 0)
