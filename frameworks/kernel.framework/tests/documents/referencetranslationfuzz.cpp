// Arbitrary bytes as the references a document hands the readers' table:
// kinds 0 to 7, any 32-bit index, weak and skip bits and one of a few
// reference types (two plain value types, two object interface sets), mixed
// with substitutions, size requests, preparations and resets.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>

#include "countedtesttype.h"
#include "implementation/datatypes/datatypelib_impl.h"
#include "implementation/datatypes/derivedtypes.h"
#include "implementation/documents/dataformat_utility.h"
#include "implementation/errors/kernelerrors.h"
#include "implementation/objectmodel/entityregistry.h"
#include "implementation/objectmodel/extensionpoint.h"
#include "objectmodel/weakrefservicesinstall.h"
#include "tarvo/testkit/testsystemmethodtable.h"
#include "tarvo/texterrors.h"

using namespace tarvo;

namespace
{

// Errors are markers: the table's state, not the error objects, is under test.
ErrorInterface* marker = nullptr;

ErrorMarker MakeMarker(TEXTERROR, const SourceLocation*, const char*)
{
	return &marker;
}

ErrorMarker MakeKernelMarker(KERNELERROR, const SourceLocation*, const char*)
{
	return &marker;
}

DataType numberType;
DataType wideNumberType;
// The interface set every object implements: no interface of its own.
const void* const noInterfaces[] = {nullptr};
DataType anyObjectSet;
const DataType* types[4] = {};

// Without a started kernel the parametric types are not bound: the record is
// built directly.
const DataType* StrongReferenceTo(const DataType* target)
{
	return GetDerivedTypeBuilder(DERIVEDTYPE::STRONG_REFERENCE)(target, nullptr)._type;
}

bool SetUp()
{
	// Blocks come from the C heap through the test kit's table; it stays for the run.
	static testkit::TestSystemMethodTable allocator;
	internal::createTextError = &MakeMarker;
	kernelErrors._create = &MakeKernelMarker;
	kernelErrors._text = [](ErrorMarker, char* buffer, Int size) {
		if (size > 0)
			buffer[0] = 0;
	};
	extensionPointInterfaceTable.FindExtensionPoint = &FindExtensionPoint;
	extensionPointInterfaceTable.AddExtension = &AddExtension;
	extensionPointInterfaceTable.FindExtension = &FindExtension;
	extensionPointInterfaceTable.RemoveExtension = &RemoveExtension;
	test::InstallWeakRefServices();
	if (InitExtensionPointRegistry() || !InitEntityRegistry() || internal::StartDataTypeLib())
		return false;
	test::FillCountedTestType(numberType, "test.CountedNumber");
	test::FillCountedTestType(wideNumberType, "test.CountedWideNumber");
	anyObjectSet._id = Id("test.AnyObject");
	anyObjectSet._size = 8;
	anyObjectSet._alignment = 8;
	anyObjectSet._flags = VALUEKIND::OBJECT_INTERFACES;
	anyObjectSet._members = const_cast<const void**>(noInterfaces);
	anyObjectSet.InstallDefaultOperations();
	types[0] = StrongReferenceTo(&numberType);
	types[1] = StrongReferenceTo(&wideNumberType);
	types[2] = StrongReferenceTo(&anyObjectSet);
	types[3] = types[2];
	for (const DataType* type : types)
		if (!type)
		{
			return false;
		}
	return true;
}

class Bytes
{
public:
	Bytes(const uint8_t* data, size_t size) : _data(data), _size(size) {}
	bool More() const { return _at < _size; }
	UInt8 Next() { return _at < _size ? _data[_at++] : 0; }
	UInt32 Index()
	{
		UInt32 index = 0;
		for (int i = 0; i < 4; ++i)
			index = index << 8 | Next();
		return index;
	}

private:
	const uint8_t* _data;
	size_t _size;
	size_t _at = 0;
};

void Discard(ErrorMarker)
{
	// Refusals are the point of the run; only crashes, leaks and reports count.
}

struct Target
{
	const DataType* _type;
	void* _word;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	static const bool ready = SetUp();
	if (!ready)
		__builtin_trap();
	Bytes in(data, size);
	ReferenceTranslation translation;
	// Strong words and weak slots stay in place while the table points at them.
	std::deque<Target> words;
	std::deque<void*> weakSlots;
	while (in.More())
	{
		const UInt8 operation = in.Next();
		const UInt8 kind = in.Next() % 8;
		const UInt32 index = in.Index();
		const UInt8 bits = in.Next();
		const DataType* type = types[bits >> 4 & 3];
		switch (operation % 5)
		{
		case 0:
		case 1:
		{
			Bool skip = (bits & 2) != 0;
			const Bool weak = (bits & 1) != 0;
			void* target = nullptr;
			if (weak)
				target = &weakSlots.emplace_back(nullptr);
			else
				target = &words.emplace_back(Target{type, nullptr})._word;
			void* object = nullptr;
			const Result<Bool> result = translation.Translate(kind, index, skip, type->_flags, weak, target, object, type, nullptr);
			Discard(result._error);
			break;
		}
		case 2:
		{
			Target& target = words.emplace_back(Target{type, nullptr});
			const ReferenceEntry* entry = translation.Find(index);
			// A replacement of the type when the index holds one of its values.
			void* replacement = entry && entry->_form == ReferenceEntry::FORM::VALUE && type != types[2] ? entry->_object : nullptr;
			if (replacement && entry->_type != GetTargetType(type))
				replacement = nullptr;
			Discard(translation.Substitute(kind, index, type, &target._word, replacement));
			break;
		}
		case 3:
			static_cast<void>(translation.EnsureSize(index)); // either answer is valid
			break;
		default:
			if (bits & 1)
				Discard(translation.Prepare());
			else
				translation.Reset();
			break;
		}
	}
	for (void*& slot : weakSlots)
		WeakRefServices::Reset(reinterpret_cast<WeakRefSlot*>(&slot));
	for (Target& target : words)
		target._type->_operations.Destruct(target._type, &target._word, 1);
	translation.Reset();
	return 0;
}
