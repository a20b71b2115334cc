// Binary readers of the "binary" factory over byte streams, next to the
// writers of their fixture, with the test's value types registered by id so
// that documents can name them.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "binarywriterfixture.h"
#include "implementation/documents/binaryreader.h"
#include "implementation/objectmodel/extensionpoint.h"
#include "tarvo/datatypedeclarations.h"

namespace tarvo::documenttest
{

using ReaderFactory = Factory<void*, const InputStreamRef&>;

class BinaryReaderFixture : public BinaryWriterFixture
{
protected:
	~BinaryReaderFixture() override
	{
		for (void* reader : _readers)
			ReleaseObjectRef(reader);
		for (const DataType* type : _registered)
			if (ExtensionPoint* point = FindExtensionPoint(Id("tarvo.DataTypes")))
				RemoveExtension(point, type->GetId());
	}

	// A value type of the test that documents can name.
	DataType& Registered(const char* id, Int size, ErrorMarker (*describe)(const DataType*, DataSerializer*))
	{
		DataType& type = Type(id, size, describe);
		// Plain bytes, zero when made: what the reader constructs and copies.
		type._operations.Construct = [](const DataType* t, void* values, Int count) { memset(values, 0, size_t(t->_size * count)); };
		type._operations.Destruct = [](const DataType*, void*, Int) {};
		type._operations.CopyFrom = [](const DataType* t, void* dst, const void* src, Int count) -> ErrorMarker {
			memmove(dst, src, size_t(t->_size * count));
			return nullptr;
		};
		EXPECT_EQ(RegisterDataType(&type), nullptr) << id;
		_registered.push_back(&type);
		return type;
	}

	InputRecord& NewInput(const std::string& bytes, Int chunk = Int(1) << 30)
	{
		InputRecord& record = _inputs.emplace_back();
		record._bytes = bytes;
		record._chunk = chunk;
		return record;
	}

	// A reader on a stream of the record, kept by the test; null with the
	// factory's error in `error`.
	void* MakeReader(InputRecord& record, ErrorMarker* error = nullptr, ObjectDeclaration& format = binaryReaderFactory)
	{
		return MakeReaderOn(MakeInputStream(record), error, format);
	}

	void* MakeReaderOn(const InputStreamRef& stream, ErrorMarker* error = nullptr, ObjectDeclaration& format = binaryReaderFactory)
	{
		const auto* factory = static_cast<const FactoryObject*>(format.GetObject());
		EXPECT_NE(factory, nullptr);
		Result<void*> made{nullptr, nullptr};
		ReaderFactory::Create(made, factory, stream);
		if (error)
			*error = made._error;
		else
			EXPECT_EQ(made._error, nullptr) << Text(made._error);
		if (made._value)
			_readers.push_back(made._value);
		return made._value;
	}

	static ErrorMarker ReadInto(void* reader, const DataType* type, void* value, const char* identifier = "")
	{
		return CallObjectFunction<ReadDocumentMethod, ErrorMarker>(reader, dataSerializeReaderInterfaceDeclaration, 0,
			PrivateGetNullReturnError(3), Id(identifier), DataPtr{type, value});
	}

	static ErrorMarker CloseInput(void* reader)
	{
		return CallObjectFunction<DataFormatBaseReaderMethods::CloseInputMethod, ErrorMarker>(reader, dataFormatBaseReaderInterfaceDeclaration,
			DataFormatBaseReaderMethods::CLOSE_INPUT, PrivateGetNullReturnError(3));
	}

	// Reads the whole document into the value and closes: "<success>" or the
	// first error's text.
	std::string ReadAll(const std::string& bytes, const DataType* type, void* value, Int chunk = Int(1) << 30, const char* identifier = "",
		ObjectDeclaration& format = binaryReaderFactory)
	{
		void* reader = MakeReader(NewInput(bytes, chunk), nullptr, format);
		if (!reader)
			return "<no reader>";
		if (const ErrorMarker error = ReadInto(reader, type, value, identifier))
			return Text(error);
		return Text(CloseInput(reader));
	}

	std::deque<InputRecord> _inputs;
	std::vector<void*> _readers;
	std::vector<const DataType*> _registered;
};

} // namespace tarvo::documenttest
