#!/usr/bin/env python3
"""Writes the small seed inputs of the ZIP and EPUB fuzz targets into fuzz/seeds/."""
import io
import warnings
import os
import zipfile

warnings.simplefilter("ignore")  # duplicate names are meant
here = os.path.dirname(os.path.abspath(__file__))


def archive(files, compression=zipfile.ZIP_DEFLATED, comment=b""):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", compression) as z:
        for name, data in files:
            z.writestr(name, data)
        z.comment = comment
    return out.getvalue()


CONTAINER = ('<?xml version="1.0"?><container version="1.0" '
             'xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles>'
             '<rootfile full-path="OEBPS/content%20file.opf" media-type="application/oebps-package+xml"/>'
             '</rootfiles></container>')
PACKAGE = ('<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" '
           'xmlns:dc="http://purl.org/dc/elements/1.1/"><metadata><dc:title>Seed &amp; Book</dc:title>'
           '<dc:creator><![CDATA[x]]>A Writer</dc:creator></metadata><manifest>'
           '<item id="a" href="../Text/one.xhtml#top"/><item id="b" href="two.xhtml"/></manifest>'
           '<spine><itemref idref="a"/><itemref idref="b" linear="no"/><itemref idref="b"/></spine></package>')
ONE = ('<html><head><style>p{}</style></head><body><h1>One</h1><p>First &mdash; para<br/>graph.</p>'
       '<script>x()</script><DIV>Upper</DIV></body></html>')
TWO = '<html><body><p>Caf\xe9</p></body></html>'

seeds = {
    "ZIPArchiveFuzz": {
        "stored": archive([("a.txt", b"alpha"), ("dir/", b""), ("b.txt", b"beta")], zipfile.ZIP_STORED),
        "deflated": archive([("text.txt", b"to be or not to be " * 20), ("same", b"1"), ("same", b"2")],
                            comment=b"a comment PK"),
    },
    "EPUBReaderFuzz": {
        "book": archive([("mimetype", b"application/epub+zip"), ("META-INF/container.xml", CONTAINER),
                         ("OEBPS/content file.opf", PACKAGE), ("Text/one.xhtml", ONE),
                         ("OEBPS/two.xhtml", TWO.encode("latin-1"))]),
        "protected": archive([("META-INF/encryption.xml", b"<encryption/>"),
                              ("META-INF/container.xml", CONTAINER)]),
    },
}

for target, files in seeds.items():
    folder = os.path.join(here, "seeds", target)
    os.makedirs(folder, exist_ok=True)
    for name, data in files.items():
        with open(os.path.join(folder, name + ".zip"), "wb") as f:
            f.write(data)
