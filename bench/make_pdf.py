#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
# Writes a vector PDF of about MB megabytes: PAGES pages (default 50) of many stroked paths,
# streams left uncompressed. Usage: make_pdf.py OUT.pdf MB [PAGES]
import random, sys
path, mb = sys.argv[1], float(sys.argv[2])
random.seed(1)
pages = int(sys.argv[3]) if len(sys.argv) > 3 else 50
per_page = int(mb * 1e6 / pages)
objs = []
kids = " ".join(f"{3 + 2 * i} 0 R" for i in range(pages))
objs.append("<< /Type /Catalog /Pages 2 0 R >>")
objs.append(f"<< /Type /Pages /Kids [{kids}] /Count {pages} >>")
for i in range(pages):
    ops = []
    size = 0
    while size < per_page:
        op = f"{random.uniform(0, 595):.2f} {random.uniform(0, 842):.2f} m {random.uniform(0, 595):.2f} {random.uniform(0, 842):.2f} l S\n"
        ops.append(op)
        size += len(op)
    content = "".join(ops)
    objs.append(f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents {4 + 2 * i} 0 R >>")
    objs.append(f"<< /Length {len(content)} >>\nstream\n{content}endstream")
out = bytearray(b"%PDF-1.4\n")
offsets = []
for n, body in enumerate(objs, 1):
    offsets.append(len(out))
    out += f"{n} 0 obj\n{body}\nendobj\n".encode()
xref = len(out)
out += f"xref\n0 {len(objs) + 1}\n0000000000 65535 f \n".encode()
for off in offsets:
    out += f"{off:010d} 00000 n \n".encode()
out += f"trailer\n<< /Size {len(objs) + 1} /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF\n".encode()
open(path, "wb").write(out)
