// The text of a dictionary: one line per entry, "<key type> key : <value
// type> value"; a "nice" level puts the lines in indented braces, and nested
// dictionaries print one level deeper.
#include <algorithm>
#include <utility>

#include "implementation/dictionaries/datadictionaryrecord.h"
#include "tarvo/baseref.h"
#include "tarvo/formatstatement.h"
#include "tarvo/numbertexts.h"
#include "tarvo/stringfrontends.h"

namespace tarvo
{

namespace
{

// Deeper levels add nothing readable and only cost indentation.
constexpr Int MAX_NICE_LEVEL = 64;

// A "nice" text that is not a decimal number, or is negative, counts as 0.
Int ParseNiceLevel(const CString* text)
{
	const CharPointer chars = cstringInterfaceTable.GetCharPointer(text);
	Int level = 0;
	for (Int i = 0; i < chars._length; ++i)
	{
		const Char c = chars._text[i];
		if (c < '0' || c > '9')
			return 0;
		level = std::min(level * 10 + (c - '0'), MAX_NICE_LEVEL);
	}
	return level;
}

// Keys fall back to the given statement's "id" format; both statements carry
// the next level when the given one has a level.
void MakeStatements(DictionaryTextBuilder::Statements& made, const FormatStatement* given)
{
	FormatStatement::Create(made._key);
	if (!given)
	{
		FormatStatement::Create(made._value);
		return;
	}
	FormatStatement::CopyFrom(made._value, given);
	CStringRef idFormat;
	FormatStatement::Get(*idFormat.GetSlot(), given, "id");
	// Without the fallback the keys print in their plain form.
	static_cast<void>(FormatStatement::Set(made._key, nullptr, idFormat.Get()));
	CStringRef nice;
	FormatStatement::Get(*nice.GetSlot(), given, "nice");
	if (!nice.Get() || cstringInterfaceTable.GetLength(nice.Get()) == 0)
		return;
	made._level = ParseNiceLevel(nice.Get());
	CStringRef next;
	if (MakeCStringWritable(next.GetSlot(), true))
		CStringFromInt64(*next.GetSlot(), made._level + 1);
	// Without the level the nested texts print flat.
	static_cast<void>(FormatStatement::Set(made._key, "nice", next.Get()));
	static_cast<void>(FormatStatement::Set(made._value, "nice", next.Get()));
}

void AppendBlanks(String*& text, Int count)
{
	for (Int i = 0; i < count && text; ++i)
		AppendTextToString(text, " ");
}

void AppendDataText(String*& text, const Data& data, const FormatStatement* statement)
{
	const DataType* type = data.GetType();
	AppendTextToString(text, "<");
	AppendTextToString(text, type ? type->GetId().GetCString() : "unknown");
	AppendTextToString(text, "> ");
	String* piece = nullptr;
	data.ToString(piece, &statement);
	if (piece)
	{
		AppendStringToString(text, piece);
		ReleaseStringRef(piece);
	}
}

void AppendEntry(String*& text, const DictionaryTextBuilder::Statements& statements, const Data& key, const Data& value, Bool first)
{
	if (statements._level > 0)
		AppendBlanks(text, statements._level);
	else if (!first)
		AppendTextToString(text, "\n");
	AppendDataText(text, key, statements._key);
	AppendTextToString(text, " : ");
	AppendDataText(text, value, statements._value);
	if (statements._level > 0)
		AppendTextToString(text, "\n");
}

} // namespace

DictionaryTextBuilder::Statements::~Statements()
{
	FormatStatement::Free(_key);
	FormatStatement::Free(_value);
}

DictionaryTextBuilder::DictionaryTextBuilder(const FormatStatement* statement)
{
	MakeStatements(_statements, statement);
	AppendTextToString(_text, "");
	if (_statements._level > 0)
	{
		AppendTextToString(_text, "\n");
		AppendBlanks(_text, _statements._level - 1);
		AppendTextToString(_text, "{\n");
	}
}

DictionaryTextBuilder::~DictionaryTextBuilder()
{
	if (_text)
		ReleaseStringRef(_text);
}

void DictionaryTextBuilder::Add(const Data& key, const Data& value)
{
	AppendEntry(_text, _statements, key, value, std::exchange(_first, false));
}

void DictionaryTextBuilder::Add(const DataType* keyType, const UInt& word, const Data& value)
{
	Data key;
	// A key that cannot be made prints as the empty value.
	static_cast<void>(key.Set(keyType, &word));
	Add(key, value);
}

String*& DictionaryTextBuilder::Finish(String*& out)
{
	if (_statements._level > 0)
	{
		AppendBlanks(_text, _statements._level - 1);
		AppendTextToString(_text, "}");
	}
	if (out)
		ReleaseStringRef(out);
	out = std::exchange(_text, nullptr);
	return out;
}

String*& DictionaryToString(String*& out, const DataDictionaryRecord* record, const FormatStatement* statement)
{
	if (record->_mode == DICTIONARYMODE::EMPTY)
	{
		if (out)
			ReleaseStringRef(std::exchange(out, nullptr));
		return out;
	}
	DictionaryTextBuilder text(statement);
	if (record->_mode == DICTIONARYMODE::GENERAL)
	{
		for (const GeneralDataMap::Node& node : const_cast<GeneralDataMap&>(record->_data))
			text.Add(node._key, node._value);
	}
	else
	{
		for (const FastDataMap::Node& node : const_cast<FastDataMap&>(record->_fastData))
			text.Add(record->_keyType, node._key, node._value);
	}
	return text.Finish(out);
}

} // namespace tarvo
