// Doubles bound to the data-type interfaces the core calls: parametric types
// that build and cache records, the data-type library slots and declarations.
#pragma once

#include <new>

#include "datatypetestkit.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/datatypelib.h"
#include "tarvo/parametrictype.h"

namespace tarvo::datatypetest
{

// Builds an instance record {flags, underlying = argument, heap name} and,
// with a cache slot, installs it in the argument's derived word.
class TestParametricType : public ParametricType
{
public:
	TestParametricType(const char* suffix, UInt flags, Int cacheSlot) : _suffix(suffix), _flags(flags), _cacheSlot(cacheSlot) {}

	void Free() override {}
	DataTypeResult Instantiate(const DataTypeArguments& args, const IntegerArguments& iargs) override
	{
		++_instantiations;
		_lastArgumentCount = args._count;
		_lastArgumentNameEmpty = args._first[0]._name.IsEmpty();
		_lastIntegerCount = iargs._count;
		const DataType* argument = args._first[0]._type;
		if (_cacheSlot >= 0)
			if (DataType* cached = argument->GetDerivedType(DERIVEDTYPE(_cacheSlot)))
				return {nullptr, cached};
		DataType* record = MakeRecord(argument);
		if (!record)
			return {&_failure, nullptr};
		if (_cacheSlot >= 0)
			std::atomic_ref<DataType*>(const_cast<DataType*>(argument)->_derived[_cacheSlot]).store(record);
		return {nullptr, record};
	}
	Bool IsSimilar(const DataType*, const DataType*) override { return false; }
	ErrorMarker ConvertFrom(const DataPtr& destination, const ConstDataPtr& source, Int32 level) override
	{
		++_conversions;
		_lastConversion = {destination, source, level};
		return nullptr;
	}
	ParsedDataType ParseArguments(const String*) override { return {nullptr, nullptr, 0}; }

	// A heap record named "<argument><suffix>".
	DataType* MakeRecord(const DataType* argument)
	{
		void* memory = systemMethodTable.Alloc(Int(sizeof(DataType)), nullptr);
		if (!memory)
			return nullptr;
		DataType* record = new (memory) DataType();
		std::string name = std::string(argument->GetId().GetCString()) + _suffix;
		EXPECT_TRUE(record->_id.Init(name.c_str(), true));
		record->_size = 8;
		record->_alignment = 8;
		record->_flags = _flags;
		record->_underlying = argument;
		record->_parametricType = this;
		record->InstallDefaultOperations();
		return record;
	}

	struct Conversion
	{
		DataPtr _destination;
		ConstDataPtr _source;
		Int32 _level;
	};

	const char* _suffix;
	UInt _flags;
	Int _cacheSlot;
	Int _instantiations = 0;
	Int _lastArgumentCount = 0;
	Bool _lastArgumentNameEmpty = false;
	Int _lastIntegerCount = -1;
	Int _conversions = 0;
	Conversion _lastConversion{};
	ErrorInterface* _failure = nullptr;
};

// Points a declaration at an object for the life of the binder.
class DeclarationBinder
{
public:
	DeclarationBinder(ObjectDeclaration& declaration, void* object) : _declaration(declaration), _saved(declaration._value), _object(object)
	{
		declaration._value = &_object;
	}
	~DeclarationBinder() { _declaration._value = _saved; }
	DeclarationBinder(const DeclarationBinder&) = delete;
	DeclarationBinder& operator=(const DeclarationBinder&) = delete;

private:
	ObjectDeclaration& _declaration;
	void* _saved;
	void* _object;
};

// Installs data-type library slots; the old table comes back afterwards.
class DataTypeLibDouble
{
public:
	DataTypeLibDouble() : _saved(dataTypeLibTable) {}
	~DataTypeLibDouble() { dataTypeLibTable = _saved; }
	DataTypeLibDouble(const DataTypeLibDouble&) = delete;
	DataTypeLibDouble& operator=(const DataTypeLibDouble&) = delete;

private:
	DataTypeLibTable _saved;
};

} // namespace tarvo::datatypetest
