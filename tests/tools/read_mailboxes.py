"""Reads an mbox or a Maildir with Python's own mailbox and email modules
and prints every message: a line "message" and then each header field as
"Name<TAB>value" (decoded), then each line of the text as "text<TAB>line".
Ends with 1 and says why when a message or a field has a defect, a date or
an address does not parse, or a Message-ID is not one."""
import email
import email.policy
import mailbox
import re
import sys

kind, path = sys.argv[1], sys.argv[2]
box = mailbox.mbox(path, create=False) if kind == "mbox" else mailbox.Maildir(path, factory=None, create=False)


def fail(text):
    print("defect: " + text)
    sys.exit(1)


def plain(value):
    value = str(value)
    if "\n" in value or "\t" in value or "\r" in value:
        fail("a line break or tab in " + repr(value))
    return value


for key in sorted(box.keys()) if kind == "maildir" else box.keys():
    message = email.message_from_bytes(box.get_bytes(key), policy=email.policy.default)
    print("message")
    if message.defects:
        fail(repr(message.defects))
    if kind == "mbox":
        print("mbox-from\t" + plain(box.get_message(key).get_from()))
    if kind == "maildir":
        print("maildir-name\t" + plain(key))
        print("maildir-folder\t" + box.get_message(key).get_subdir())
    for name in message.keys():
        value = message[name]
        if value.defects:
            fail(name + ": " + repr(value.defects))
        lower = name.lower()
        if lower == "date" and value.datetime is None:
            fail("Date does not parse: " + str(value))
        if lower in ("from", "to") and not all("@" in a.addr_spec for a in value.addresses):
            fail(name + " has no address: " + str(value))
        if lower in ("message-id", "in-reply-to") and not re.fullmatch(r"<[^<>@\s]+@[^<>@\s]+>", str(value)):
            fail(name + " is no message id: " + str(value))
        print(name + "\t" + plain(value))
    if message.get_content_type() != "text/plain" or message.get_content_charset() != "utf-8":
        fail("not text/plain in UTF-8")
    for line in message.get_content().split("\n")[:-1]:
        print("text\t" + plain(line))
