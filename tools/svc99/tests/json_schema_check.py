#!/usr/bin/env python3
"""Runs the svc99 command as scripts do and validates every --json document it prints
against docs/svc99-output.schema.json. Exit 77 (skipped) when python3-jsonschema is missing."""
import json
import os
import subprocess
import sys
import tempfile

try:
    import jsonschema
except ImportError:
    print("python3-jsonschema is not installed: skipped")
    sys.exit(77)

command, schema_path, examples = sys.argv[1], sys.argv[2], sys.argv[3]
with open(schema_path) as f:
    schema = json.load(f)
document = jsonschema.Draft202012Validator(schema)
event = jsonschema.Draft202012Validator(dict(schema["$defs"]["trace_event"], **{"$defs": schema["$defs"]}))
failures = 0


def check(validator, instance, what):
    global failures
    errors = sorted(validator.iter_errors(instance), key=lambda e: list(e.path))
    for e in errors:
        failures += 1
        print(f"{what}: {'/'.join(str(p) for p in e.path)}: {e.message}")


with tempfile.TemporaryDirectory() as d:
    base = [command, "--catalog", os.path.join(d, "cat.db"), "--data-dir", os.path.join(d, "data")]
    step = os.path.join(d, "step.job")
    with open(step, "w") as f:
        f.write("alloc fi(a) da('demo.a') new catalog tracks space(1) rtddn rtdsn(name) rtorg rtvol\n"
                "info fi(a) rtdsn rtsta rtndp rtorg rtatt rttyp\n"
                "info da('demo.a') rtddn\n"
                "concat ddlist(a,b)\n"
                "alloc fi(list) sysout(*)\n"
                "free fi(a)\n"
                "listalc status history\n"
                "free all\n"
                "free all\n")
    programs = os.path.join(d, "programs.job")
    with open(programs, "w") as f:
        f.write("alloc fi(out) sysout(a)\n"
                "exec true\n"
                "exec /nonexistent/program\n")
    jcl = os.path.join(d, "job.jcl")
    with open(jcl, "w") as f:
        f.write("//J1 JOB 1,NOTIFY=&SYSUID\n//S1 EXEC PGM=P1,PARM='X'\n//IN DD DSN=&SYSUID..DATA,DISP=SHR\n"
                "//    DD DUMMY\n//SYSIN DD *\nDATA\n/*\n//OUT DD SYSOUT=*\n")
    proc_jcl = os.path.join(d, "proc.jcl")
    with open(proc_jcl, "w") as f:
        f.write("//J1 JOB 1\n//P PROC A=X\n//C EXEC PGM=P1\n//D DD DSN=&A..Y,DISP=SHR\n// PEND\n"
                "//S1 EXEC P,A=Z\n//C.D DD DISP=OLD\n")
    bad_proc_jcl = os.path.join(d, "badproc.jcl")
    with open(bad_proc_jcl, "w") as f:
        f.write("//J1 JOB 1\n//P PROC\n//C EXEC PGM=P1\n//D DD DSN=A.B,UNIT=&NONE\n// PEND\n//S1 EXEC P\n")
    bad_jcl = os.path.join(d, "bad.jcl")
    with open(bad_jcl, "w") as f:
        f.write("//J1 JOB 1\n//S1 EXEC PGM=P1,TIME=(1,99)\n")
    run_jcl = os.path.join(d, "run.jcl")
    with open(run_jcl, "w") as f:
        f.write("//J2 JOB 1\n//S1 EXEC PGM=IEFBR14\n//OUT DD SYSOUT=*\n//S2 EXEC PGM=NOSUCH\n"
                "//S3 EXEC PGM=IEFBR14\n")
    lines = os.path.join(d, "lines.txt")
    with open(lines, "w") as f:
        f.write("ONE\nTWO\n")
    trace = os.path.join(d, "t.trc")
    runs = [
        ["--json", "--trace-file", trace, "--trace-props", "ENTRY=1,ENQ=1", "run", step],
        ["--json", "--dump", "alloc fi(x) dummy rtdsn"],
        ["--json", "alloc DALDDNAM(toolongname) shr X'7FFF'"],
        ["--json", "alloc fi(toolongname) shr"],
        ["--json", "alloc fi(a) bogus"],
        ["--json", "alloc fi(a) shr old"],
        ["--json", "alloc fi(p) path('/u/a') shr"],
        ["--json", "run", os.path.join(examples, "faults.job")],
        ["--json", "run", programs],
        ["--json", "submit", "--scan", "--owner", "U1", jcl],
        ["--json", "submit", "--scan", "--owner", "U1", bad_jcl],
        ["--json", "submit", "--scan", "--owner", "U1", proc_jcl],
        ["--json", "submit", "--scan", "--owner", "U1", bad_proc_jcl],
        ["--json", "submit", "--owner", "U1", run_jcl],
        ["--json", "jobs"],
        ["--json", "output", "JOB00001"],
        ["--json", "output", "JOB09999"],
        ["--json", "define", "gdg('demo.gdg') limit(5) scratch"],
        ["--json", "define", "gdg('demo.gdg') limit(5)"],
        ["--json", "import", lines, "'demo.lines'", "recfm(fb)", "lrecl(80)", "--text"],
        ["--json", "export", "'demo.lines'", os.path.join(d, "back.txt"), "--text"],
        ["--json", "export", "'demo.none'", os.path.join(d, "none.txt")],
        ["--json", "export", "'demo.lines'"],
        ["--json", "explain", "0410", "04200000", "1108344832", "68157440", "-21", "0420 0000", "R15=4", "20003",
         "10040", "VRN0102", "VRN0130", "zz"],
    ]
    for args in runs:
        r = subprocess.run(base + args, capture_output=True, text=True)
        try:
            doc = json.loads(r.stdout)
        except json.JSONDecodeError as e:
            failures += 1
            print(f"{args}: not one JSON document: {e}\n{r.stdout}")
            continue
        check(document, doc, " ".join(args))
    r = subprocess.run(base + ["--json", "trace", trace], capture_output=True, text=True)
    lines = [l for l in r.stdout.splitlines() if l]
    if not lines:
        failures += 1
        print("trace: no events")
    for n, l in enumerate(lines, 1):
        check(event, json.loads(l), f"trace line {n}")

print(f"{failures} schema violations")
sys.exit(1 if failures else 0)
