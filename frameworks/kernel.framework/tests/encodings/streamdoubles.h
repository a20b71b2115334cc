// Streams, readers and writers for the conversion-stream tests, each a class
// over "tarvo.DataDictionaryObjectClass" whose calls are recorded: an output
// stream and a writer that keep what they get, and an input stream and a
// reader that give a scripted text in chunks (short reads mid-data, as pipes
// give them); the input stream tells its position and, when seekable is
// set, seeks within the whole text.
#pragma once

#include <iterator>
#include <string>
#include <vector>

#include "implementation/encodings/conversionstreams.h"
#include "implementation/kernelcomponents.h"
#include "objectmodel/initializationfixture.h"
#include "tarvo/classdefinition.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/iostreams.h"

namespace tarvo::conversiontest
{

struct StreamDoubles
{
	// What the doubles were asked, in order ("write 3", "flush", "close", ...).
	static inline std::vector<std::string> events;
	static inline std::string written;
	// The output's Write of this number (from 0) fails; negative: none does.
	static inline Int failingWrite = -1;
	static inline Int writes = 0;
	// The input, handed out one chunk per read at most.
	static inline std::vector<std::string> chunks;
	static inline size_t chunk = 0;
	static inline size_t offset = 0;
	static inline Bool seekable = false;
	// Bytes handed out before the current chunk.
	static inline Int chunkStart = 0;

	static void Reset(std::vector<std::string> script = {})
	{
		events.clear();
		written.clear();
		failingWrite = -1;
		writes = 0;
		chunks = std::move(script);
		chunk = 0;
		offset = 0;
		seekable = false;
		chunkStart = 0;
	}

	static Int TakeInput(char* out, Int count)
	{
		Int given = 0;
		while (given < count && chunk < chunks.size())
		{
			const std::string& piece = chunks[chunk];
			const Int n = std::min(count - given, Int(piece.size() - offset));
			memcpy(out + given, piece.data() + offset, size_t(n));
			given += n;
			offset += size_t(n);
			if (offset == piece.size())
			{
				chunkStart += Int(piece.size());
				++chunk;
				offset = 0;
			}
			// A chunk ends a read, as one read() of a pipe does.
			if (n > 0)
				break;
		}
		return given;
	}

	static ErrorMarker Write(void*, const void* data, Int count)
	{
		events.push_back("write " + std::to_string(count));
		if (writes++ == failingWrite)
			return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::ILLEGAL_ARGUMENT);
		written.append(static_cast<const char*>(data), size_t(count));
		return nullptr;
	}
	static ErrorMarker WriteData(void*, const void* data, Int size, Int count)
	{
		events.push_back("writedata " + std::to_string(size) + "x" + std::to_string(count));
		written.append(static_cast<const char*>(data), size_t(size * count));
		return nullptr;
	}
	static ErrorMarker Flush(void*)
	{
		events.push_back("flush");
		return nullptr;
	}
	static ErrorMarker Close(void*)
	{
		events.push_back("close");
		return nullptr;
	}
	static Result<Int> Position(void*) { return {nullptr, chunkStart + Int(offset)}; }
	static Bool SeekSupported(void*) { return seekable; }
	// Within the whole text only.
	static ErrorMarker Seek(void*, Int position)
	{
		events.push_back("seek " + std::to_string(position));
		Int start = 0;
		for (size_t i = 0; i <= chunks.size(); ++i)
		{
			const Int size = i < chunks.size() ? Int(chunks[i].size()) : 0;
			if (position < start + size || (i == chunks.size() && position == start))
			{
				chunk = i;
				offset = size_t(position - start);
				chunkStart = start;
				return nullptr;
			}
			start += size;
		}
		return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::ILLEGAL_ARGUMENT);
	}
	static Result<Int> ReadEOS(void*, void* buffer, Int count) { return {nullptr, TakeInput(static_cast<char*>(buffer), count)}; }
	// A reader gives fewer elements only at the end: it reads on through the chunks.
	static Result<Int> ReadDataEOS(void*, void* data, Int size, Int count)
	{
		Int bytes = 0;
		while (bytes < size * count)
		{
			const Int n = TakeInput(static_cast<char*>(data) + bytes, size * count - bytes);
			if (n == 0)
				break;
			bytes += n;
		}
		return {nullptr, bytes / size};
	}

	static MethodSlot S(auto function) { return reinterpret_cast<MethodSlot>(function); }

	struct Module
	{
		ComponentDefinition _output, _writer, _input, _reader;
		ClassDefinition _outputClass, _writerClass, _inputClass, _readerClass;
		ObjectDeclaration* _base;
		MethodSlot _baseStream[6];
		MethodSlot _outputMethods[2];
		MethodSlot _inputMethods[3];
		MethodSlot _writerMethods[3];
		MethodSlot _readerMethods[2];
		ComponentMethods _outputBlocks[2];
		ComponentMethods _inputBlocks[2];
		ComponentMethods _writerBlocks[1];
		ComponentMethods _readerBlocks[1];
	};
	static inline Module* module = nullptr;

	static inline const ObjectInterfaceDeclaration* const outputInterfaces[] = {&outputStreamInterfaceDeclaration};
	static inline const ObjectInterfaceDeclaration* const inputInterfaces[] = {&inputStreamInterfaceDeclaration};
	static inline const ObjectInterfaceDeclaration* const writerInterfaces[] = {&dataFormatBaseWriterInterfaceDeclaration};
	static inline const ObjectInterfaceDeclaration* const readerInterfaces[] = {&dataFormatBaseReaderInterfaceDeclaration};

	static void Register(TranslationUnitEntity& unit, testkit::TestModuleBuilder& builder)
	{
		Module& m = builder.Record<Module>();
		module = &m;
		m._base = &static_cast<ObjectDeclaration&>(builder.Declare(unit, EntityBase::KIND::OBJECT, "tarvo.DataDictionaryObjectClass"));
		const MethodSlot baseStream[] = {nullptr, S(&Position), S(&Close), S(&SeekSupported), S(&Seek), nullptr};
		std::copy(std::begin(baseStream), std::end(baseStream), m._baseStream);
		m._outputMethods[0] = S(&Write);
		m._outputMethods[1] = S(&Flush);
		m._inputMethods[0] = nullptr;
		m._inputMethods[1] = S(&ReadEOS);
		m._inputMethods[2] = nullptr;
		m._writerMethods[0] = S(&Close);
		m._writerMethods[1] = S(&WriteData);
		m._writerMethods[2] = S(&Flush);
		m._readerMethods[0] = S(&Close);
		m._readerMethods[1] = S(&ReadDataEOS);
		m._outputBlocks[0] = {&baseStreamInterfaceDeclaration, m._baseStream, 6};
		m._outputBlocks[1] = {&outputStreamInterfaceDeclaration, m._outputMethods, 2};
		m._inputBlocks[0] = {&baseStreamInterfaceDeclaration, m._baseStream, 6};
		m._inputBlocks[1] = {&inputStreamInterfaceDeclaration, m._inputMethods, 3};
		m._writerBlocks[0] = {&dataFormatBaseWriterInterfaceDeclaration, m._writerMethods, 3};
		m._readerBlocks[0] = {&dataFormatBaseReaderInterfaceDeclaration, m._readerMethods, 2};
		DefineKernelComponent(m._output, "test.RecordingOutput", &unit, {}, 0, 1, outputInterfaces, m._outputBlocks, 2);
		DefineClass(m._outputClass, "test.RecordingOutput", &unit, CLASSKIND::CLASS, &m._output, m._base);
		DefineKernelComponent(m._writer, "test.RecordingWriter", &unit, {}, 0, 1, writerInterfaces, m._writerBlocks, 1);
		DefineClass(m._writerClass, "test.RecordingWriter", &unit, CLASSKIND::CLASS, &m._writer, m._base);
		DefineKernelComponent(m._input, "test.ScriptedInput", &unit, {}, 0, 1, inputInterfaces, m._inputBlocks, 2);
		DefineClass(m._inputClass, "test.ScriptedInput", &unit, CLASSKIND::CLASS, &m._input, m._base);
		DefineKernelComponent(m._reader, "test.ScriptedReader", &unit, {}, 0, 1, readerInterfaces, m._readerBlocks, 1);
		DefineClass(m._readerClass, "test.ScriptedReader", &unit, CLASSKIND::CLASS, &m._reader, m._base);
	}

	// New objects (one reference each).
	static void* New(const ClassDefinition& definition)
	{
		const Result<void*> made = NewObjectOf(definition._class);
		EXPECT_EQ(made._error, nullptr);
		return made._value;
	}
	static void* NewOutput() { return New(module->_outputClass); }
	static void* NewWriter() { return New(module->_writerClass); }
	static void* NewInput() { return New(module->_inputClass); }
	static void* NewReader() { return New(module->_readerClass); }
};

} // namespace tarvo::conversiontest
