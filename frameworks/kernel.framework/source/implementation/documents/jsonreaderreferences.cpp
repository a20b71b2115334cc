// How the JSON and XML reader reads references (in place, shared under an
// index, delayed to a later section, weak), the objects of the classes a
// document names, checked before any is made, and skips values it cannot
// place without losing the objects defined inside them.
#include <cstdio>
#include <cstring>

#include "implementation/datatypes/dataregistration.h"
#include "implementation/documents/datareader_json_impl.h"
#include "implementation/documents/readerlimits.h"
#include "implementation/errors/kernelerrors.h"
#include "implementation/kernelmodule.h"
#include "implementation/objectmodel/classimpl.h"
#include "tarvo/objectbase.h"
#include "tarvo/parametrictype.h"
#include "tarvo/stringrecord.h"
#include "tarvo/weakrefservices.h"

// Turns a reference written in the document into an object, a link to an earlier one, or an entry
// queued for later. The header is parsed first, and its index, type and delayed marks decide the
// kind; the reference table then settles the slot by itself or hands back the memory to read
// members into. Both the normal and the skipping path go through that one table, so an index
// defined inside a dropped value can still be resolved. The parser's position is shared by all
// steps, so each one relies on the token where the step before it stopped.
TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

// ReadReference clears a slot of these kinds as one pointer, so a kind added here must be stored
// in sizeof(void*) bytes.
constexpr UInt REFERENCE_KINDS = VALUEKIND::POINTER | VALUEKIND::STRONG_REFERENCE | VALUEKIND::COW_REFERENCE | VALUEKIND::ACOW_REFERENCE |
	VALUEKIND::UNIQUE_REFERENCE;

ErrorMarker OutOfMemory()
{
	return kernelErrors._create(KERNELERROR::OUT_OF_MEMORY, TARVO_SOURCE_LOCATION, nullptr);
}

// The object's reference goes when the holder does; the target and the table hold their own.
struct MadeObject
{
	// Stays null for pointers to plain types and until MakeObject fills it; the destructor then
	// has nothing to release.
	void* _object = nullptr;
	MadeObject() = default;
	// A copy would release the same reference a second time.
	MadeObject(const MadeObject&) = delete;
	MadeObject& operator=(const MadeObject&) = delete;
	~MadeObject()
	{
		if (_object)
			ReleaseObjectRef(_object);
	}
};

} // namespace

// Expects the first string after the opening brace. With "referenceIndex" it steps over the name
// and colon and lets ReadReferenceRest take the number; otherwise that same string is already the
// type part, so nothing is consumed before ReadReferenceType.
ErrorMarker TextReader::ReadReferenceHeader(ReferenceHeader& header)
{
	header = ReferenceHeader{};
	Result<Bool> is = CurrentTextIs("referenceIndex");
	if (is._error)
		return is._error;
	if (is._value)
	{
		if (const ErrorMarker error = AdvanceToken())
			return error;
		if (const ErrorMarker error = ExpectAndAdvance(JSON_SYMBOL::COLON))
			return error;
		return ReadReferenceRest(header);
	}
	return ReadReferenceType(header);
}

// Starts on the index number itself, because ReadSkippedReference comes here after
// SkipElementValue has already consumed the name and the colon.
ErrorMarker TextReader::ReadReferenceRest(ReferenceHeader& header)
{
	const Result<JSON_SYMBOL> token = CurrentToken();
	if (token._error)
		return token._error;
	if (token._value != JSON_SYMBOL::NUMBER)
		return ReaderMessage("invalid symbol");
	String* text = CurrentText();
	if (!text)
		return OutOfMemory();
	const Result<UInt> index = String::ToUInt64(text, 0);
	ReleaseStringRef(text);
	if (index._error)
		return index._error;
	// 4294967295 is the last index accepted. Without this test 4294967296 would be cut to 0 below
	// and name a different object.
	if (index._value > 0xFFFFFFFF)
		return ReaderMessage("Value out of range");
	header._index = UInt32(index._value);
	// A flag of its own tells an index of 0 from no index at all.
	header._indexed = true;
	if (const ErrorMarker error = AdvanceToken())
		return error;
	return ReadReferenceType(header);
}

// Type and delayed mark are both optional, and so are the commas before them. Where it stops
// depends on the form: a delayed header is read through its closing brace, any other stops behind
// the last part found, and the brace or the members are still to come. Callers must check _delayed
// before they expect a brace.
ErrorMarker TextReader::ReadReferenceType(ReferenceHeader& header)
{
	const auto skipComma = [this]() -> ErrorMarker {
		const Result<JSON_SYMBOL> token = CurrentToken();
		// With no comma this returns the token's error, which is null when the token was readable,
		// so a missing comma passes.
		if (token._error || token._value != JSON_SYMBOL::COMMA)
			return token._error;
		return AdvanceToken();
	};
	// Whether the current token is the string of the text.
	const auto named = [this](const Char* text) -> Result<Bool> {
		const Result<JSON_SYMBOL> token = CurrentToken();
		// Other tokens, such as a closing brace, answer false without an error; that is how a bare
		// index ends.
		if (token._error || token._value != JSON_SYMBOL::STRING)
			return {token._error, false};
		return CurrentTextIs(text);
	};
	if (const ErrorMarker error = skipComma())
		return error;
	Result<Bool> isClass = named("referenceClassType");
	if (isClass._error)
		return isClass._error;
	// Starts as no error and false, so the test below also works when the class name matched and
	// this one was not looked up.
	Result<Bool> isType{nullptr, false};
	if (!isClass._value)
	{
		isType = named("referenceDataType");
		if (isType._error)
			return isType._error;
	}
	if (isClass._value || isType._value)
	{
		if (const ErrorMarker error = AdvanceToken())
			return error;
		if (const ErrorMarker error = ExpectAndAdvance(JSON_SYMBOL::COLON))
			return error;
		if (const ErrorMarker error = ExpectToken(JSON_SYMBOL::STRING))
			return error;
		if (const ErrorMarker error = CurrentText(header._typeId))
			return error;
		// Callers build an Id straight from this text, so its length is bounded here.
		if (header._typeId.GetLength() > Id::MAX_LENGTH)
			return CountOutOfRange(header._typeId.GetLength());
		header._typed = true;
		header._isClass = isClass._value;
		if (const ErrorMarker error = AdvanceToken())
			return error;
	}
	if (const ErrorMarker error = skipComma())
		return error;
	const Result<Bool> isDelayed = named("delayed");
	if (isDelayed._error || !isDelayed._value)
		return isDelayed._error;
	if (const ErrorMarker error = AdvanceToken())
		return error;
	if (const ErrorMarker error = ExpectAndAdvance(JSON_SYMBOL::COLON))
		return error;
	if (const ErrorMarker error = ExpectAndAdvance(JSON_SYMBOL::NUMBER))
		return error;
	// The members of a delayed object stand elsewhere, so its braces end here.
	if (const ErrorMarker error = ExpectAndAdvance(JSON_SYMBOL::STRUCT_CLOSE))
		return error;
	header._delayed = true;
	return nullptr;
}

// The description is fetched first, so a class that cannot be described creates no object. Callers
// pass the pointer inside their MadeObject, which then releases the object on every way out.
Result<MemberDescription*> TextReader::MakeObject(ClassImpl* cls, void*& object)
{
	const Result<MemberDescription*> described = GetElementDescription(nullptr, cls);
	if (described._error)
		return described;
	const Result<void*> created = NewObjectOf(cls);
	object = created._value;
	return {created._error, described._value};
}

// Expects the parser at the members, or behind the closing brace if delayed. A delayed reference
// is queued even with a null description and object, so one of an unknown class keeps its place in
// the queue.
ErrorMarker TextReader::ReadOrDelay(MemberDescription* description, void* object, Bool held, Bool delayed)
{
	if (delayed)
		return _delayed.Append(Delayed{description, object, held}) ? nullptr : OutOfMemory();
	// An object of a class nobody can hold is read and dropped.
	if (!description)
		return SkipElementValue(1);
	return ReadStructMembers(*description, object, held);
}

// Starts behind the opening brace. The slot is emptied before the document is looked at, so a
// header that fails to parse leaves an empty reference and not the former one.
ErrorMarker TextReader::ReadReference(const MemberEntry& entry, void* storage, Bool weak)
{
	const DataType* type = entry._type;
	// A weak member of a plain type would otherwise pass as its value.
	if (!type->Has(REFERENCE_KINDS))
		return MakeKernelError(KERNELERROR::ILLEGAL_ARGUMENT, TARVO_SOURCE_LOCATION, "WeakReference does not point to a reference object", {});
	if (weak)
		WeakRefServices::Reset(static_cast<WeakRefSlot*>(storage));
	else
	{
		// Destruct ends the old reference but need not clear its bytes; the zeros keep a later
		// reader or destructor from meeting the old pointer.
		type->_operations.Destruct(type, storage, 1);
		memset(storage, 0, sizeof(void*));
	}
	const Result<JSON_SYMBOL> token = CurrentToken();
	if (token._error)
		return token._error;
	// An empty pair of braces is a null reference, and the slot is already empty.
	if (token._value == JSON_SYMBOL::STRUCT_CLOSE)
		return AdvanceToken();
	if (const ErrorMarker error = ExpectToken(JSON_SYMBOL::STRING))
		return error;
	ReferenceHeader header;
	if (const ErrorMarker error = ReadReferenceHeader(header))
		return error;
	// Index 7 alone is BACK, index 7 with a type is SHARED, or SHARED_DELAYED with the mark; a
	// type without an index is HERE, or DELAYED with the mark.
	const UInt8 kind = !header._indexed ? (header._delayed ? REFERENCEKIND::DELAYED : REFERENCEKIND::HERE)
		: !header._typed                 ? REFERENCEKIND::BACK
		: header._delayed                ? REFERENCEKIND::SHARED_DELAYED
										 : REFERENCEKIND::SHARED;
	void* object = nullptr;
	Bool skip = false;
	if (kind == REFERENCEKIND::BACK)
	{
		// The header parser has already taken the brace of a delayed one.
		if (!header._delayed)
			if (const ErrorMarker error = ExpectAndAdvance(JSON_SYMBOL::STRUCT_CLOSE))
				return error;
		return _references.Translate(kind, header._index, skip, type->_flags, weak, storage, object, type, nullptr)._error;
	}
	// Only back references may be weak: the document names one object for two.
	if (weak)
		return ReaderMessage("Datatype doesn't match file content");
	const Bool isObject = type->Has(VALUEKIND::OBJECT_REF);
	// Declared outside the branch so that the reference lasts through Translate, the reading of
	// members and the substitution.
	MadeObject made;
	MemberDescription* description = entry._description;
	if (isObject)
	{
		// A name given as "referenceDataType" is not looked up as a class, so for an object
		// reference it counts as unknown.
		ClassImpl* cls = header._isClass ? FindRegisteredClass(Id(header._typeId.Get())) : nullptr;
		// An unknown class: the members are dropped and the reference stays empty.
		if (!cls)
			return ReadOrDelay(nullptr, nullptr, false, header._delayed);
		if (!ClassFitsReference(cls, type))
			return ReaderMessage("Datatype doesn't match file content");
		const Result<MemberDescription*> described = MakeObject(cls, made._object);
		if (described._error)
			return described._error;
		description = described._value;
	}
	else if (header._isClass || !header._typeId.Is(TypeText(type)))
		return ReaderMessage("Datatype doesn't match file content");
	// ReadOrDelay takes a null description as a request to skip, which would drop the members
	// without an error.
	if (!description)
		return MakeKernelError(KERNELERROR::ILLEGAL_STATE, TARVO_SOURCE_LOCATION, "Description is in illegal state", {});
	// Comes before the members are read, so that a member can refer back to the object it belongs
	// to. A true result means the reference is settled and no members are read here.
	const Result<Bool> handled = _references.Translate(kind, header._index, skip, type->_flags, false, storage, object, type, made._object);
	if (handled._error || handled._value)
		return handled._error;
	if (const ErrorMarker error = ReadOrDelay(description, object, isObject, header._delayed))
		return error;
	if (!made._object || !_state.HasSubstitution())
		return nullptr;
	// The substitute is lent; the reference table takes its own hold.
	const Result<void*> replaced = _state.Substitute(made._object);
	if (replaced._error)
		return replaced._error;
	// Null or the same object means nothing is exchanged, and the slot stays as Translate left it.
	if (replaced._value && replaced._value != made._object)
		return _references.Substitute(kind, header._index, type, storage, replaced._value);
	return nullptr;
}

// Runs behind the index name and its colon, and consumes the rest of the object, closing brace
// included.
ErrorMarker TextReader::ReadSkippedReference()
{
	ReferenceHeader header;
	if (const ErrorMarker error = ReadReferenceRest(header))
		return error;
	// An index without a type defines nothing, so there is nothing to keep for later references.
	if (!header._typed)
		return header._delayed ? nullptr : ExpectAndAdvance(JSON_SYMBOL::STRUCT_CLOSE);
	MadeObject made;
	MemberDescription* description = nullptr;
	const DataType* type = nullptr;
	UInt typeFlags = 0;
	if (header._isClass)
	{
		ClassImpl* cls = FindRegisteredClass(Id(header._typeId.Get()));
		if (!cls)
			return ReadOrDelay(nullptr, nullptr, false, header._delayed);
		const Result<MemberDescription*> described = MakeObject(cls, made._object);
		if (described._error)
			return described._error;
		description = described._value;
		// With no member to hold it, the table keeps the object.
		type = GetClassReferenceType();
		typeFlags = VALUEKIND::OBJECT_REF;
	}
	else
	{
		// An unknown data type is an error here, while an unknown class above is skipped.
		const DataTypeResult found = GetDataTypeById(Id(header._typeId.Get()));
		if (found._error)
			return found._error;
		type = found._type;
		typeFlags = type->_flags;
		const Result<MemberDescription*> described = GetElementDescription(type, nullptr);
		if (described._error)
			return described._error;
		// A null description is let through, unlike in ReadReference: ReadOrDelay then skips the
		// members.
		description = described._value;
	}
	void* object = nullptr;
	Bool skip = true;
	// No member receives the reference, so Translate gets a local pointer as its slot.
	void* unused = nullptr;
	const Result<Bool> handled =
		_references.Translate(REFERENCEKIND::SHARED, header._index, skip, typeFlags, false, &unused, object, type, made._object);
	if (handled._error || handled._value)
		return handled._error;
	return ReadOrDelay(description, object, header._isClass, header._delayed);
}

// Mode 0 starts on the value's first token; any other mode starts inside an object whose opening
// brace is already consumed. Nested values recurse with mode 0, so for {"a": [1, 2]} the outer
// call steps over the name and colon, and an inner call takes the array up to its bracket.
ErrorMarker TextReader::SkipElementValue(Int mode)
{
	JSON_SYMBOL open = JSON_SYMBOL::STRUCT_OPEN;
	if (mode == 0)
	{
		const Result<JSON_SYMBOL> token = CurrentToken();
		if (token._error)
			return token._error;
		// Kept before the parser moves on, since it decides which closing symbol ends the loop.
		open = token._value;
		if (open != JSON_SYMBOL::STRING && open != JSON_SYMBOL::NUMBER && open != JSON_SYMBOL::STRUCT_OPEN && open != JSON_SYMBOL::ARRAY_OPEN)
			return ReaderMessage("Expected '{', '[', string or number");
		if (const ErrorMarker error = AdvanceToken())
			return error;
		if (open == JSON_SYMBOL::STRING || open == JSON_SYMBOL::NUMBER)
			return nullptr;
	}
	// The recursion follows the document's nesting, and an error from Enter is what stops it.
	Level level(*this);
	if (const ErrorMarker error = level.Enter("skipped value"))
		return error;
	const Bool isObject = open == JSON_SYMBOL::STRUCT_OPEN;
	for (Int i = 0;; ++i)
	{
		const Result<Bool> closed = NextItem(i, isObject ? JSON_SYMBOL::STRUCT_CLOSE : JSON_SYMBOL::ARRAY_CLOSE, "Expected comma");
		if (closed._error || closed._value)
			return closed._error;
		const Result<JSON_SYMBOL> token = CurrentToken();
		if (token._error)
			return token._error;
		if (isObject && token._value == JSON_SYMBOL::STRING)
		{
			// Must be asked before the parser leaves the name. On a match the loop ends at once,
			// because ReadSkippedReference consumes this object's closing brace too.
			const Result<Bool> isIndex = CurrentTextIs("referenceIndex");
			if (isIndex._error)
				return isIndex._error;
			if (const ErrorMarker error = AdvanceToken())
				return error;
			if (const ErrorMarker error = ExpectAndAdvance(JSON_SYMBOL::COLON))
				return error;
			// The object a skipped value defines still serves later back references.
			if (isIndex._value)
				return ReadSkippedReference();
		}
		if (const ErrorMarker error = SkipElementValue(0))
			return error;
	}
}

} // namespace tarvo
