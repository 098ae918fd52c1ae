#!/usr/bin/env python3
# Writes the seed corpora in fuzz/corpus/, one directory per fuzz target, in
# the input layout each target describes at its top. Run from anywhere; the
# files are committed, so this is only needed to change them.
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
CORPUS = os.path.join(HERE, "corpus")


def write(target, name, data):
    directory = os.path.join(CORPUS, target)
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, name), "wb") as f:
        f.write(data)


def fixture(name):
    with open(os.path.join(ROOT, "tests", "fixtures", "cp437", name), "rb") as f:
        return f.read()


def crlf(lines, end=b"\r\n"):
    return b"".join(line + end for line in lines)


# ---- hand-off files: byte 0 (bit 0: an old archive follows as length and bytes; bit 1: on standard
# input; bit 2: a final backslash on the directory), then the file.

def head(packet=b"COBWEB", count=b"2", status=b"-"):
    return [b"DeLuxe\xfd message hand-off", b"Cobweb BBS", b"-", b"Tallinn, +372 555 0100", b"-", b"-",
            packet, b"12", b"4711", status, b"03-14-95", b"21:07", b"BOB JONES", b"ANN SMITH",
            b"Turtle pictures", b"4700", count]


def handoff_seeds():
    text = [b"Hello Bob,", b"here they are."]
    write("handoff_archive", "standard", b"\x00" + crlf(head() + text) + b"\x1a")
    korpic = fixture("KORPIC.TXT")
    lines = korpic.rstrip(b"\x1a").split(b"\r\n")[:-1]
    # The end of an archive that a DOS program closed with a Ctrl-Z.
    old = (b"Source: Cobweb BBS (Tallinn).\r\n" + b"=" * 79 + b"\r\n" + b"From: X\r\n" + b"=" * 79 +
           b"\r\n\x1a")
    assert len(old) < 256
    write("handoff_archive", "cp437-text-old-archive",
          b"\x01" + bytes([len(old)]) + old + crlf(head(b"REKPIC", str(len(lines)).encode(), b"*")) + korpic)
    write("handoff_archive", "standard-on-stdin", b"\x02" + crlf(head() + text))
    write("handoff_archive", "directory-with-backslash", b"\x04" + crlf(head() + text))
    write("handoff_archive", "five-lines", b"\x00" + crlf(head()[:5]))
    write("handoff_archive", "count-hex-ffff", b"\x00" + crlf(head(count=b"$FFFF") + text))
    write("handoff_archive", "packet-leaves-directory", b"\x00" + crlf(head(packet=b"..\\EVIL") + text))
    write("handoff_archive", "count-no-number", b"\x00" + crlf(head(count=b"twelve") + text))
    write("handoff_archive", "lf-line-ends", b"\x00" + crlf(head() + text, b"\n"))
    write("handoff_archive", "count-on-line-18", b"\x00" + crlf(head(count=b"") + [b"  7 lines", b"one"]))
    write("handoff_archive", "nul-and-long-line", b"\x00" + crlf(head(b"NUL\x00ID", b"1") + [b"x" * 600]))


# ---- ZV2.CFG: byte 0 the number of key choices (bit 5: no file), the choices, then the file.

def record(action, to, frm, subject, match, packet, conferences=()):
    def short(text, n):
        return bytes([len(text)]) + text + b"\x00" * (n - len(text))
    confs = list(conferences) + [-1] * (10 - len(conferences))
    return (bytes([action]) + short(to, 25) + short(frm, 25) + short(subject, 25) + bytes([match]) +
            short(packet, 9) + struct.pack("<10h", *confs))


def editor_seeds():
    with open(os.path.join(ROOT, "demo", "ZV2.CFG"), "rb") as f:
        demo = f.read()
    # Right, F6 with F3, F4 with F2, F9, Left, F1 and Esc, F7
    choices = bytes([0, 4 | (2 << 3), 3 | (1 << 3), 2, 1, 5 | (4 << 3), 6])
    write("zv2cfg_editor", "demo", bytes([len(choices)]) + choices + demo)
    write("zv2cfg_editor", "empty", b"\x00")
    damaged = bytes([255]) + (b"\xff" + b"A" * 25) * 3 + b"\xff" + b"\xff" + b"B" * 9 + b"\x34\x12" * 10
    assert len(damaged) == 110
    write("zv2cfg_editor", "every-length-255", bytes([4, 0, 3, 4, 5]) + damaged)
    write("zv2cfg_editor", "truncated-last", bytes([1, 0]) + demo + demo[:50])
    default = record(4, b"ALL", b"*", b"*", 0, b"*")
    write("zv2cfg_editor", "beyond-100", bytes([3, 1, 2, 0]) + default * 102)
    # No ZV2.CFG: F8 (add), F1 typing "x\x82", Right, F9.
    write("zv2cfg_editor", "new-list-add", bytes([32 | 4, 7 | (1 << 3), 5 | (16 << 3), 0, 2]))
    write("zv2cfg_editor", "conferences",
          bytes([2, 6, 0]) + record(1, b"SYSOP", b"*", b"QWK", 2, b"FIDONET", (1, -32768, 32767, 999, 0)))


# ---- ZV.CFG: 62-byte records.

def legacy(kind, name, packet, conferences=()):
    confs = list(conferences) + [-1] * (10 - len(conferences))
    return (bytes([kind]) + bytes([len(name)]) + name + b"\x00" * (30 - len(name)) +
            bytes([len(packet)]) + packet + b"\x00" * (9 - len(packet)) + struct.pack("<10h", *confs))


def convert_seeds():
    write("zvcfg_convert", "kinds-1-to-12",
          b"".join(legacy(k, b"JOHN DOE", b"ABC", (3, 7)) for k in range(1, 13)))
    write("zvcfg_convert", "kinds-0-and-255", legacy(0, b"NOBODY", b"X") + legacy(255, b"NOBODY", b"Y"))
    unterminated = bytes([5, 255]) + b"N" * 30 + bytes([255]) + b"P" * 9 + b"\xff" * 20
    write("zvcfg_convert", "unterminated-names", unterminated + legacy(12, b"A" * 30, b"*"))
    write("zvcfg_convert", "130-bytes", legacy(1, b"SPAM KING", b"*") * 2 + b"\x07\x03ABC\x00\x00")


# ---- terminal bytes: settings, schedule length, schedule, bytes. Settings 0x30: UTF-8, Ctrl-C
# is Ctrl-Break, Esc delay 25 ms.

def keys_seeds():
    xterm = b"\x1bOP\x1b[1;5C\x1b[21~\x1b[21;3~\x1b[A\x1b[3~\x1b[H\x1b[F\x1b[2~\x7f\r\t"
    write("key_decoder", "xterm-keys", b"\x30\x00" + xterm)
    write("key_decoder", "xterm-keys-in-pieces", b"\x30\x08" + bytes([0x00, 0x79, 0x01, 0x82, 0x02, 0x08, 0xff, 0x03]) + xterm)
    write("key_decoder", "tmux-alt-keys", b"\x34\x00" + b"\x1b\x1bOA\x1b\x1b[21~\x1ba\x1b[1;3A\x1bOA\x1b[1~\x1b[4~")
    write("key_decoder", "linux-console-rxvt", b"\x30\x00" + b"\x1b[[A\x1b[[E\x1b[2$\x1b[3^\x1b[7~\x1b[8~\x1bOa\x1b[b")
    write("key_decoder", "utf8-and-latin1", b"\x30\x00" + "é╔═ü".encode() + b"\xc3")
    write("key_decoder", "latin1", b"\x31\x00" + "éü".encode("latin-1") + b"\x82")
    write("key_decoder", "paste-mouse-focus", b"\x30\x00" + b"\x1b[200~hello\x1b[201~\x1b[<0;10;5M\x1b[I\x1b]0;t\x07")
    # An unknown CSI of 43 bytes in pieces of 8 (it once came out partly as typed text).
    write("key_decoder", "overlong-csi-in-pieces", b"\x30\x06" + bytes([7] * 6) + b"\x1b[" + b"1" * 40 + b"~")
    write("key_decoder", "lone-esc-ctrl-c-nul", b"\x30\x02" + bytes([0x80, 0xf8]) + b"\x1b\x03\x00\x1b")


# ---- field edits: maxLength, mode, column, start length, start text, keys (0..15 control keys).

def field_seeds():
    enter, bs, dele, left, right, home, end, ins, tab, esc = range(10)
    write("field_editor", "upper-name", bytes([25, 2, 21, 3]) + b"ALL" + bytes([home, dele, ins]) + b"bob" + bytes([enter]))
    write("field_editor", "numeric-conference", bytes([3, 5, 21, 2]) + b"-1" + bytes([bs, bs]) + b"12x3" + bytes([enter]))
    write("field_editor", "full-254", bytes([254, 1, 1, 254]) + b"q" * 254 + bytes([ins]) + b"zz" + bytes([end, right, dele, bs, esc, tab, enter]))
    write("field_editor", "overwrite-past-end", bytes([9, 1, 70, 0]) + b"ABCDEFGHIJK" + bytes([left, left]) + b"\x82\xfd" + bytes([enter]))
    write("field_editor", "masked-hidden", bytes([8, 3, 40, 4]) + b"pass" + b"word" + bytes([home, ins]) + b"x" + bytes([esc, enter]))


def path_seeds():
    for name, path in [("drive-c", b"C:\\ZV2.CFG"), ("lower-case", b"c:/arch/cobweb.zv"),
                       ("leaves-drive", b"C:..\\..\\etc\\passwd"), ("drive-d", b"D:COBWEB.ZV"),
                       ("missing-drive-dir", b"E:\\X\\Y"), ("rooted", b"\\dev\\null"),
                       ("relative-deep", b"Sub\\DEEP\\FILE.TXT"), ("cp437-name", b"C:\\\x82t\x82.txt"),
                       ("long-part", b"C:\\" + b"N" * 300), ("file-as-directory", b"C:\\ZV.CFG\\X")]:
        write("dos_path", name, path)


# ---- QWK packets: byte 0 bit 0 set: a ZIP file follows; else byte 1 the length of CONTROL.DAT, it,
# then MESSAGES.DAT.

def qwk_field(text, width):
    return (text + b" " * width)[:width]


def qwk_message(number, lines, conference=0, status=b" ", active=225, count=None, pad=b" "):
    text = b"".join(line + b"\xe3" for line in lines)
    blocks = (len(text) + 127) // 128
    text += pad * (blocks * 128 - len(text))
    count = str(blocks + 1).encode() if count is None else count
    header = (status + qwk_field(number, 7) + b"03-14-95" + b"21:07" + qwk_field(b"BOB JONES", 25) +
              qwk_field(b"ANN SMITH", 25) + qwk_field(b"Turtle pictures", 25) + b" " * 12 + b" " * 8 +
              qwk_field(count, 6) + bytes([active]) + struct.pack("<H", conference) + b"\x01\x00 ")
    assert len(header) == 128
    return header + text


def qwk_control(bbs_id=b"COBWEB"):
    return crlf([b"Cobweb BBS", b"Tallinn", b"+372 555 0100", b"Kati Sysop", b"0," + bbs_id]) + b"\x1a"


def qwk_split(control, messages):
    assert len(control) < 256
    return b"\x00" + bytes([len(control)]) + control + qwk_field(b"Produced by a test", 128) + messages


def qwk_seeds():
    import io
    import zipfile
    plain = qwk_message(b"1", [b"Hello Bob,", b"here they are."], 12)
    write("qwk_packet", "one-message", qwk_split(qwk_control(), plain))
    high = bytes(c for c in range(128, 256) if c != 0xE3)
    write("qwk_packet", "high-bytes-long-line-deleted",
          qwk_split(qwk_control(), qwk_message(b"2", [high, b"x" * 300, b"a\rb\x1ac"], 5, b"*") +
                    qwk_message(b"3", [b"gone"], 5, active=226)))
    write("qwk_packet", "damaged-counts",
          qwk_split(qwk_control(), qwk_message(b"4", [b"zero"], count=b"0") + plain +
                    qwk_message(b"5", [b"far"], count=b"999") + qwk_message(b"6", [b"nan"], count=b"x") + plain))
    write("qwk_packet", "ends-at-block-end", qwk_split(qwk_control(b""), qwk_message(b"7", [b"c" * 255], pad=b"\x00")))
    write("qwk_packet", "bad-bbs-id", qwk_split(qwk_control(b"../UP"), plain))
    write("qwk_packet", "four-hundred-lines",
          qwk_split(qwk_control(), qwk_message(b"8", [b"L%d" % i for i in range(400)])))
    data = io.BytesIO()
    with zipfile.ZipFile(data, "w", zipfile.ZIP_DEFLATED) as z:
        for name, content in [("CONTROL.DAT", qwk_control()),
                              ("messages.dat", qwk_field(b"Produced by a test", 128) + plain)]:
            info = zipfile.ZipInfo(name, (1994, 3, 14, 21, 7, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, content)
    write("qwk_packet", "zip", b"\x01" + data.getvalue())
    write("qwk_packet", "not-a-zip", b"\x01PK\x03\x04 not really")


if __name__ == "__main__":
    handoff_seeds()
    editor_seeds()
    convert_seeds()
    keys_seeds()
    field_seeds()
    path_seeds()
    qwk_seeds()
