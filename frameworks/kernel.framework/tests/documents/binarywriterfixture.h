// Writers of a format's factory ("binary" unless told otherwise) on
// recording streams, and value types of the test described by a function each.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "countedtesttype.h"
#include "documentfixtures.h"
#include "implementation/documents/datawriter_binary_impl.h"
#include "tarvo/dataformat_binary.h"
#include "tarvo/factory.h"

namespace tarvo::documenttest
{

using WriterFactory = Factory<void*, const OutputStreamRef&>;

class BinaryWriterFixture : public DocumentFixture
{
protected:
	~BinaryWriterFixture() override
	{
		for (void* writer : _writers)
			ReleaseObjectRef(writer);
		// The derived types a test type made, such as its references.
		for (DataType& type : _types)
			type.ReleaseOwnedData();
	}

	// A record that outlives the writers: a stream closes at its last release.
	OutputRecord& NewRecord() { return _records.emplace_back(); }

	// A writer on a stream of the record, kept by the test.
	void* MakeWriter(OutputRecord& record, ObjectDeclaration& format = binaryWriterFactory)
	{
		const auto* factory = static_cast<const FactoryObject*>(format.GetObject());
		EXPECT_NE(factory, nullptr);
		Result<void*> made{nullptr, nullptr};
		WriterFactory::Create(made, factory, MakeOutputStream(record));
		EXPECT_EQ(made._error, nullptr) << Text(made._error);
		if (made._value)
			_writers.push_back(made._value);
		return made._value;
	}

	static ErrorMarker Write(void* writer, const DataType* type, const void* value, const char* identifier = "")
	{
		return CallObjectFunction<WriteDocumentMethod, ErrorMarker>(writer, dataSerializeWriterInterfaceDeclaration, 0,
			PrivateGetNullReturnError(3), Id(identifier), ConstDataPtr{type, value});
	}

	static ErrorMarker Close(void* writer)
	{
		return CallObjectFunction<DataFormatBaseWriterMethods::CloseOutputMethod, ErrorMarker>(writer, dataFormatBaseWriterInterfaceDeclaration,
			DataFormatBaseWriterMethods::CLOSE_OUTPUT, PrivateGetNullReturnError(3));
	}

	// The whole document of the value, or the error's text.
	std::string Document(const DataType* type, const void* value, ObjectDeclaration& format = binaryWriterFactory, const char* identifier = "")
	{
		OutputRecord& record = NewRecord();
		void* writer = MakeWriter(record, format);
		if (const ErrorMarker error = Write(writer, type, value, identifier))
			return Text(error);
		if (const ErrorMarker error = Close(writer))
			return Text(error);
		return record.Bytes();
	}

	// A value type whose DescribeIO is the function.
	DataType& Type(const char* id, Int size, ErrorMarker (*describe)(const DataType*, DataSerializer*))
	{
		DataType& type = _types.emplace_back();
		type._id = Id(id);
		type._size = size;
		type._alignment = 8;
		type._operations.DescribeIO = describe;
		type.InstallDefaultOperations();
		return type;
	}

	// A type of 8 bytes whose values are counted blocks made with one reference.
	DataType& CountedType(const char* id, ErrorMarker (*describe)(const DataType*, DataSerializer*))
	{
		DataType& type = _types.emplace_back();
		test::FillCountedTestType(type, id);
		type._operations.DescribeIO = describe;
		return type;
	}

	std::deque<DataType> _types;
	std::deque<OutputRecord> _records;
	std::vector<void*> _writers;
};

} // namespace tarvo::documenttest
