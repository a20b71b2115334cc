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

    def i16(self, v):
        return self._pack("<h", v)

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


INT32 = ("tarvo.Int32", [])
IF, ELSE, END, IGNORED, NOT_WRITTEN = 0x1, 0x2, 0x4, 0x8, 0x10
SET, MAP, WEAK = 0x200, 0x400, 0x2000


def record(members, body):
    """t.R of the members, each a strong or weak reference to t.S {a: Int32}
    (type "t.S-R", index 1), then the body; the reference type is described
    before the first reference, Int32 (index 2) before the first content."""
    doc = Bytes().header().description("t.R", [(flags, name, 1) for flags, name in members])
    return doc.description("t.S-R", [(0, "a", 2)]).raw(*body)


def content(a, described=True):
    """The content of a t.S: its Int32, described when it is new."""
    doc = Bytes().description(*INT32) if described else Bytes()
    return list(doc.i32(a).data)


OBJECT_REFERENCE = ("<tarvo.BaseStreamInterface#1,tarvo.DataDictionaryObjectInterface#1,tarvo.Object#1,"
                    "tarvo.OutputStreamInterface#1>cR")
CLASS_PART = list(Bytes().u16(2).description("test.documents.RecordingOutputStream", []).data)


def objects(members, body):
    """t.O of the members, each a reference to an output stream object."""
    doc = Bytes().header().description("t.O", [(flags, name, 1) for flags, name in members])
    return doc.description(OBJECT_REFERENCE, []).raw(*body)


def ref(code, index=None):
    doc = Bytes().u8(code)
    return list(doc.i32(index).data if index is not None else doc.data)
ARRAY, DATATYPE, DYNAMIC_TYPE, WRITE_IF_NOT_EMPTY = 0x800, 0x4000, 0x8000, 0x20000


def cond(x, branch):
    """t.Cond {x: IF mask 0xFF value 1; a; END} holding x, with a written when taken."""
    doc = Bytes().header().description("t.Cond", [(IF, "x", 1, 0xFF, 1), (0, "a", 1), (END,)]).description(*INT32).i32(x)
    return doc.i32(9) if branch else doc


def prefs(identifier, text):
    """A document of one String: one byte per character up to 255 characters."""
    return Bytes().header(identifier).description("tarvo.StringInterface#1", []).raw(0x00, len(text)).text(text)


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
    # A member table alone: helper and pointer bits cleared, conditions with
    # mask and value, no name for ELSE and END, no type index for type
    # members, ignored and unwritten members left out.
    "member_table.bin": Bytes().u16(9).member(0, "h", 0).member(IF, "x", 0, 0xFF, 1).member(0, "y", 0)
    .member(ELSE, None, None, 0xFF, 2).member(0, "z", 0).member(END).member(DATATYPE, "t").member(DYNAMIC_TYPE, "d")
    .member(ARRAY | WRITE_IF_NOT_EMPTY, "arr", 0),
    "cond_taken.bin": cond(0x101, True),
    "cond_skipped.bin": cond(0x102, False),
    # t.P {p: POINTER to Int32}: the pointee's description, then the null flag.
    "pointer_null.bin": Bytes().header().description("t.P", [(0, "p", 1)]).description(*INT32).u8(1),
    "pointer_set.bin": Bytes().header().description("t.P", [(0, "p", 1)]).description(*INT32).u8(0).i32(7),
    # t.Dyn {t: DATATYPE; v: DYNAMIC_TYPE} holding Int32 7: the index, then the description.
    "dynamic_type.bin": Bytes().header().description("t.Dyn", [(DATATYPE, "t"), (DYNAMIC_TYPE, "v")]).u16(1)
    .description(*INT32).i32(7),
    # t.H {a; b; c in the helper}: the helper's member is read from its instance.
    "helper.bin": Bytes().header().description("t.H", [(0, "a", 1), (0, "b", 1), (0, "c", 1)]).description(*INT32)
    .i32(1).i32(2).i32(42),
    # Data values: the held type's index, the array flag, then the value;
    # an empty Data holds IDENT_VOID.
    "data_int32.bin": Bytes().header().description("tarvo.Data", []).u16(1).u8(0).description(*INT32).i32(7),
    "data_empty.bin": Bytes().header().description("tarvo.Data", []).u16(1).u8(0).description("tarvo.IDENT_VOID", []),
    # Containers: an i64 count, then the elements; the element type is
    # described before its first element only.
    "array_int32.bin": Bytes().header().description("t.A", [(ARRAY, "arr", 1)]).i64(2).description(*INT32).i32(1).i32(2),
    "array_empty.bin": Bytes().header().description("t.A", [(ARRAY, "arr", 1)]).i64(0),
    "array_adapter.bin": Bytes().header().description("t.V", [(ARRAY, "arr", 1)]).i64(2).description(*INT32).i32(1).i32(2),
    # A Generic array names its element type after the count; empty, it names none.
    "generic_int32.bin": Bytes().header().description("t.G", [(ARRAY, "g", 1)]).i64(2).u16(2).description(*INT32).i32(1)
    .i32(2),
    "generic_empty.bin": Bytes().header().description("t.G", [(ARRAY, "g", 1)]).i64(0),
    "set_int16.bin": Bytes().header().description("t.Set", [(SET, "s", 1)]).i64(2).description("tarvo.Int16", []).i16(3)
    .i16(4),
    # A map's values (Int32) and then its keys (Int16) under one name; each
    # entry is its key, then its value.
    "map_int16_int32.bin": Bytes().header().description("t.Map", [(MAP, "m", 1), (MAP, "m", 2)]).i64(2)
    .description("tarvo.Int16", []).i16(5).description(*INT32).i32(50).i16(6).i32(60),
    # A Data holding an array: the element type's index, the array mark, the count, the elements.
    "data_array_int32.bin": Bytes().header().description("tarvo.Data", []).u16(1).u8(1).i64(2).description(*INT32).i32(1)
    .i32(2),
    # References: 0 null, 1 single in place, 2 back or weak, 3 shared in
    # place, 4 and 5 their delayed forms, whose contents follow the root.
    "reference_single.bin": record([(0, "a")], ref(1) + content(2)),
    "reference_null.bin": record([(0, "a")], ref(0)),
    "reference_shared.bin": record([(0, "a"), (0, "b")], ref(3, 0) + content(1) + ref(2, 0)),
    "reference_weak_only.bin": record([(WEAK, "w")], ref(2, 0)),
    "reference_weak_first.bin": record([(WEAK, "w"), (0, "s")], ref(2, 0) + ref(3, 0) + content(1)),
    "reference_delayed_single.bin": record([(0, "a")], ref(4) + content(2)),
    "reference_delayed_shared.bin": record([(0, "a"), (0, "b")], ref(5, 0) + ref(2, 0) + content(1)),
    # References to objects of a class: the reference type, then after the
    # code the class's index, its id and member table when it is new (the
    # recording stream's components describe no members), then the content.
    "object_single.bin": objects([(0, "a")], ref(1) + CLASS_PART),
    "object_shared.bin": objects([(0, "a"), (0, "b")], ref(3, 0) + CLASS_PART + ref(2, 0)),
    "object_delayed_single.bin": objects([(0, "a")], ref(4) + CLASS_PART),
    # t.Node {next: a delayed reference to a t.Node} holding A, which holds
    # B: A is delayed by the root, B by A's content, appended in turn.
    "reference_delayed_chain.bin": Bytes().header().description("t.Node", [(0, "next", 1)])
    .description("t.Node-R", [(0, "next", 1)]).raw(*(ref(4) + ref(4) + ref(0))),
    # The local machine's preferences file "rpc.prefs": its one String, the
    # unique id, then the cases that hold no valid id.
    "prefs_valid.bin": prefs("net.tarvo.prefs.uuid", "0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3"),
    "prefs_empty_string.bin": prefs("net.tarvo.prefs.uuid", ""),
    "prefs_wrong_identifier.bin": prefs("net.tarvo.prefs.other", "0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3"),
    "prefs_not_uuid.bin": prefs("net.tarvo.prefs.uuid", "0A1B2C3D+4E5F-4A6B-8C7D-8E9FA0B1C2D3"),
    "prefs_cut_after_header.bin": Bytes().header("net.tarvo.prefs.uuid"),
}


def main():
    folder = os.path.dirname(os.path.abspath(__file__))
    for name, content in FIXTURES.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(content.data)


if __name__ == "__main__":
    main()
