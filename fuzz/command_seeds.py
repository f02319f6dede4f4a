# Seeds for command_fuzz: for each row `vantrel-invoke --list` gives, a payload with its keys (values of
# their kinds, and null); and a dictionary of every argument key.
#   command_seeds.py VANTREL_INVOKE CORPUS_FOLDER DICTIONARY_FILE
import json, os, re, subprocess, sys
invoke, corpus, dict_path = sys.argv[1:4]
rows = [l.split('\t') for l in subprocess.run([invoke, '--list'], capture_output=True, text=True).stdout.splitlines()]
os.makedirs(corpus, exist_ok=True)
keys = set()
values = {'text': '"a b"', 'bool': 'true', 'json': '{"a":[1,null]}', 'uint32': '7', 'int64': '-3', 'number': '1.5'}
for i, row in enumerate(rows):
    params = re.findall(r'`([^`]+)` ([^;]+)', row[2])
    parts = []
    for key, word in params:
        if 'application handle' in word or 'web view' in word or 'calling window' in word or 'state' in word.lower() and 'Store' in word:
            continue
        keys.add(key)
        w = word.strip()
        v = values.get(w.rstrip('?'), 'null' if w.endswith('?') else '"x"')
        if w.startswith('list') or w.startswith('Vec'): v = '[]'
        parts.append('"%s":%s' % (key, v))
    for n, payload in enumerate(['{' + ','.join(parts) + '}', '{' + ','.join(p.split(':')[0] + ':null' for p in parts) + '}']):
        with open(os.path.join(corpus, 'seed-%d-%d' % (i, n)), 'wb') as f:
            f.write(payload.encode())
with open(dict_path, 'w') as f:
    for k in sorted(keys):
        f.write('"\\"%s\\""\n' % k)
print(len(rows), 'rows', len(keys), 'keys')
