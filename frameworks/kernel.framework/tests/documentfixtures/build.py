#!/usr/bin/env python3
"""Writes the golden binary documents of this folder from their layout.

Each fixture is spelled out with the byte builder below, never taken from a
writer's output, so that the writer and the reader are both checked against
the layout itself. Run it after changing a fixture: python3 build.py
"""
import os
import struct


class Bytes:
    def __init__(self):
        self.data = bytearray()

    def raw(self, *values):
        self.data += bytes(values)
        return self

    def text(self, text):
        self.data += text.encode("latin-1")
        return self

    def _pack(self, form, v):
        self.data += struct.pack(form, v)
        return self

    def u8(self, v):
        return self._pack("<B", v)

    def u16(self, v):
        return self._pack("<H", v)

    def u32(self, v):
        return self._pack("<I", v)

    def i32(self, v):
        return self._pack("<i", v)

    def u64(self, v):
        return self._pack("<Q", v)

    def i64(self, v):
        return self._pack("<q", v)

    def short_id(self, text):
        return self.u8(len(text)).text(text)

    def type_id(self, text):
        """A type-id text: u16 length, then the bytes."""
        return self.u16(len(text)).text(text)

    def cstring(self, text):
        """Width code 0 for lengths up to 255, 1 up to 65535."""
        n = len(text)
        if n <= 0xFF:
            self.u8(0).u8(n)
        else:
            self.u8(1).u16(n)
        return self.text(text)

    def header(self, identifier="", conversion=None):
        self.u8(0xFF).text("TARVO").short_id(identifier)
        if conversion is not None:
            self.u8(0x63).short_id(conversion)
        return self.u8(0xFF)

    def member(self, flags, name=None, type_index=None, mask=None, value=None):
        """One member table entry as the layout stores it."""
        self.u32(flags)
        if mask is not None:
            self.u64(mask).u64(value)
        if name is not None:
            self.cstring(name)
        if type_index is not None:
            self.u16(type_index)
        return self

    def description(self, type_id, members):
        """A type's id text and its member table (entries as (flags, ...) tuples)."""
        self.type_id(type_id).u16(len(members))
        for entry in members:
            self.member(*entry)
        return self


def root(type_id, body):
    """A document of one root value whose type describes no members."""
    return Bytes().header().description(type_id, []).raw(*body)


FIXTURES = {
    # Headers, also the fuzzer's seeds.
    "header_empty.bin": Bytes().header(),
    "header_conversion.bin": Bytes().header(conversion="zip.dec"),
    "header_identifier_b.bin": Bytes().header("b"),
    "header_other_field.bin": Bytes().u8(0xFF).text("TARVO").short_id("").raw(0x41, 3).text("xyz").u8(0xFF),
    "header_two_conversions.bin": Bytes().u8(0xFF).text("TARVO").short_id("").u8(0x63).short_id("a.dec").u8(0x63)
    .short_id("b.dec").u8(0xFF),
    "header_cut_identifier.bin": Bytes().u8(0xFF).text("TARVO").raw(0x05).text("ab"),
    "header_wrong_mark.bin": Bytes().u8(0xFE).text("TARVO").raw(0, 0xFF),
    "header_wrong_word.bin": Bytes().u8(0xFF).text("TaRVO").raw(0, 0xFF),
    # A root Int32 7.
    "int32_root.bin": Bytes().header().description("tarvo.Int32", []).i32(7),
    # A root {a = 5} of a type t.S with one Int32 member "a".
    "struct_s.bin": Bytes().header().description("t.S", [(0, "a", 1)]).description("tarvo.Int32", []).i32(5),
    # Root values of the special and raw types.
    "value_string_300.bin": Bytes().header().description("tarvo.StringInterface#1", []).raw(0x01, 0x2C, 0x01).text("a" * 300),
    "value_string_263a.bin": root("tarvo.StringInterface#1", [0x04, 0x01, 0x3A, 0x26]),
    "value_string_1f600.bin": root("tarvo.StringInterface#1", [0x08, 0x01, 0x00, 0xF6, 0x01, 0x00]),
    "value_cstring_abc.bin": root("tarvo.CStringInterface#1", [0x00, 0x03, 0x61, 0x62, 0x63]),
    "value_id_ab.bin": root("tarvo.Id", [0x02, 0x00, 0x61, 0x62]),
    "value_internedid_absent.bin": root("tarvo.InternedId", [0x00, 0x00]),
    "value_datatype_absent.bin": root("tarvo.DataType", [0x00, 0x00]),
    "value_ident_void.bin": root("tarvo.IDENT_VOID", []),
    "value_int_minus2.bin": root("tarvo.Int", [0xFE] + [0xFF] * 7),
    "value_uint_3.bin": root("tarvo.UInt", [0x03] + [0x00] * 7),
    "value_float_1_5.bin": root("tarvo.Float", [0x00] * 6 + [0xF8, 0x3F]),
    "value_utf16char_263a.bin": root("tarvo.Utf16Char", [0x3A, 0x26]),
    "value_utf32char_1f600.bin": root("tarvo.Utf32Char", [0x00, 0xF6, 0x01, 0x00]),
}


def main():
    folder = os.path.dirname(os.path.abspath(__file__))
    for name, content in FIXTURES.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(content.data)


if __name__ == "__main__":
    main()
