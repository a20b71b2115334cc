/*
 * Fills in a caller's FileFormatClass so that the kernel can register a file format or a
 * file-format handler as a component, a class and one registry instance. Both define functions go
 * the same way: method slots, then the block that points to them, then the component, the class
 * and the registry entry. These parts refer to one another by address, so the definition must stay
 * in place once it is filled. The two functions at the end serve the handler methods and the
 * registry value types.
 */
#include "implementation/documents/fileformatclasses.h"

#include <iterator>

#include "implementation/kernelcomponents.h"
#include "implementation/kernelmodule.h"
#include "implementation/objectmodel/classimpl.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/objectbase.h"
#include "tarvo/objectinterface.h"
#include "tarvo/parametrictype.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

const ObjectInterfaceDeclaration* const formatInterfaces[] = {&fileFormatInterfaceDeclaration};
const ObjectInterfaceDeclaration* const handlerInterfaces[] = {&fileFormatHandlerInterfaceDeclaration};

// The registries hold strong references of the two interfaces.
const DataType* FormatValueType()
{
	// Only the value is taken, since StrongReferenceTypeOf reports an unregistered interface type
	// as null and gives no error.
	return StrongReferenceTypeOf(fileFormatInterfaceDeclaration)._value;
}

const DataType* HandlerValueType()
{
	return StrongReferenceTypeOf(fileFormatHandlerInterfaceDeclaration)._value;
}

} // namespace

void DefineFileFormatClass(FileFormatClass& definition, const char* id, FileFormatMethods::DetectMethod detect, const char* entry,
	TranslationUnitEntity* unit)
{
	definition._methods[FileFormatMethods::DETECT] = AsMethodSlot(detect);
	// A format fills a single slot, so the block's count is 1 although _methods has room for the
	// handler methods.
	definition._blocks[0] = {&fileFormatInterfaceDeclaration, definition._methods, 1};
	DefineKernelComponent(definition._component, id, unit, {}, 0, 1, formatInterfaces, definition._blocks);
	// The superclass is declared by its name before DefineClass takes the declaration's address.
	RegisterModuleDeclarationByName(&definition._superclass, EntityBase::KIND::OBJECT, FILE_FORMAT_BASE_CLASS_ID, unit, 0);
	DefineClass(definition._class, id, unit, CLASSKIND::CLASS, &definition._component, &definition._superclass);
	// The function is passed, not its result, because the type is null as long as the interface's
	// type is not registered.
	DefineRegistryInstanceEntry(definition._entry, FILE_FORMATS, entry, id, &FormatValueType, unit);
}

void DefineFileFormatHandlerClass(FileFormatClass& definition, const char* id, FileFormatHandlerMethods::GetFileFormatMethod getFileFormat,
	FileFormatHandlerMethods::GetHandlerTypeMethod getHandlerType, FileFormatHandlerMethods::CreateHandlerMethod createHandler,
	FileFormatHandlerMethods::GetDependendsMethod getDependends, const char* entry, TranslationUnitEntity* unit)
{
	definition._methods[FileFormatHandlerMethods::GET_FILE_FORMAT] = AsMethodSlot(getFileFormat);
	definition._methods[FileFormatHandlerMethods::GET_HANDLER_TYPE] = AsMethodSlot(getHandlerType);
	definition._methods[FileFormatHandlerMethods::CREATE_HANDLER] = AsMethodSlot(createHandler);
	definition._methods[FileFormatHandlerMethods::GET_DEPENDENDS] = AsMethodSlot(getDependends);
	definition._blocks[0] = {&fileFormatHandlerInterfaceDeclaration, definition._methods, FileFormatHandlerMethods::COUNT};
	DefineKernelComponent(definition._component, id, unit, {}, 0, 1, handlerInterfaces, definition._blocks);
	DefineClass(definition._class, id, unit, CLASSKIND::CLASS, &definition._component, nullptr);
	DefineRegistryInstanceEntry(definition._entry, FILE_FORMAT_HANDLERS, entry, id, &HandlerValueType, unit);
}

void* NewFileFormatReference(ObjectDeclaration& format)
{
	void* object = format.GetObject();
	// The reference added here belongs to the caller, who has to release it.
	if (object)
		AddReference(object);
	return object;
}

Result<const DataType*> StrongReferenceTypeOf(const ObjectInterfaceDeclaration& interface)
{
	const DataType* type = interface._interfaceType;
	return {nullptr, type ? GetStrongReferenceType(type) : nullptr};
}

} // namespace tarvo
