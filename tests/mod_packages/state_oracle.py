"""Reads state.toml files with the standard library's TOML reader and prints, per file, one line
per stored fact with every text in hex, sorted, so that the C++ side can compare them with the
manager they were saved from. A file tomllib refuses fails the run."""
import sys
import tomllib


def h(text):
    return text.encode('utf-8').hex() or '-'


for name in sys.argv[1:]:
    with open(name, 'rb') as f:
        doc = tomllib.load(f)
    lines = []
    for key, value in doc.get('quick_mods', {}).items():
        lines.append(f'Q {h(key)} {str(value).lower()}')
    for key, value in doc.get('sources', {}).items():
        lines.append(f'S {h(key)} {h(value)}')
    for p in doc.get('package', []):
        lines.append(f"P {h(p['id'])} {h(p.get('version', ''))} {str(p.get('enabled', '')).lower() or '-'}")
        for key, value in p.get('values', {}).items():
            lines.append(f"PV {h(p['id'])} {h(key)} {h(value)}")
    for e in doc.get('feature', []):
        lines.append(f"F {h(e['package_id'])} {h(e['id'])} {str(e['enabled']).lower()}")
        for key, value in e.get('values', {}).items():
            lines.append(f"FV {h(e['package_id'])} {h(e['id'])} {h(key)} {h(value)}")
        for key, value in e.get('resources', {}).items():
            lines.append(f"FR {h(e['package_id'])} {h(e['id'])} {h(key)} {h(value)}")
    print(f'= {name}')
    for line in sorted(lines):
        print(line)
