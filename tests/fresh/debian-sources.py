#!/usr/bin/python3
"""Prints, as deb822, the Debian-signed entries of this machine's apt sources.

An entry counts as Debian-signed when its Signed-By names a Debian archive keyring, or when it
names none and the machine's cached InRelease of it verifies with the Debian archive keyring.
Every other entry (another vendor's, a local repository, deb-src) is left out and named on
standard error. Exits 1 when nothing is left.
"""
import glob
import os
import re
import subprocess
import sys

KEYRING = "/usr/share/keyrings/debian-archive-keyring.gpg"
LISTS = "/var/lib/apt/lists"


def one_line_entries(path):
    with open(path) as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            m = re.match(r"(deb|deb-src)\s+(?:\[([^\]]*)\]\s+)?(\S+)\s+(\S+)\s*(.*)", line)
            if not m:
                continue
            options = dict(o.split("=", 1) for o in (m.group(2) or "").split() if "=" in o)
            yield {"Types": m.group(1), "URIs": m.group(3), "Suites": m.group(4),
                   "Components": m.group(5), "Signed-By": options.get("signed-by", ""),
                   "Enabled": "yes"}


def deb822_entries(path):
    with open(path) as f:
        text = f.read()
    for stanza in re.split(r"\n\s*\n", text):
        fields, key = {}, None
        for line in stanza.splitlines():
            if line.startswith("#"):
                continue
            if line[:1] in (" ", "\t") and key:
                fields[key] += "\n" + line.strip()
            elif ":" in line:
                key, value = line.split(":", 1)
                fields[key.strip()] = value.strip()
        if "URIs" in fields:
            fields.setdefault("Signed-By", "")
            fields.setdefault("Enabled", "yes")
            yield fields


def list_name(uri, suite):
    # apt's file name for an index: the URI without scheme and credentials, "/" as "_".
    rest = re.sub(r"^[a-z+]+://", "", uri.rstrip("/"))
    rest = re.sub(r"^[^@/]*@", "", rest)
    return (rest + "/dists/" + suite + "/InRelease").replace("/", "_")


def debian_signed(entry, uri, suite):
    signed_by = entry["Signed-By"].strip()
    if signed_by:
        return bool(re.fullmatch(r"/usr/share/keyrings/debian-archive-(keyring|[a-z]+-(stable|automatic|security-automatic))\.gpg", signed_by))
    release = os.path.join(LISTS, list_name(uri, suite))
    if not os.path.exists(release):
        return False
    return subprocess.run(["gpgv", "--keyring", KEYRING, release], capture_output=True).returncode == 0


def main():
    files = ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list"))
    entries = [(p, e) for p in files if os.path.exists(p) for e in one_line_entries(p)]
    entries += [(p, e) for p in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")) for e in deb822_entries(p)]
    kept = []
    for path, e in entries:
        if e["Enabled"].lower() == "no" or "deb" not in e["Types"].split():
            continue
        for uri in e["URIs"].split():
            for suite in e["Suites"].split():
                if debian_signed(e, uri, suite):
                    kept.append(f"Types: deb\nURIs: {uri}\nSuites: {suite}\nComponents: {e['Components']}\n"
                                f"Signed-By: {KEYRING}\n")
                else:
                    print(f"left out (not Debian-signed): {uri} {suite} from {path}", file=sys.stderr)
    if not kept:
        print("no Debian-signed apt source on this machine", file=sys.stderr)
        return 1
    print("\n".join(kept), end="")
    return 0


sys.exit(main())
