// The classes of file formats and file-format handlers with their one
// registered instance: a format is "tarvo.FileFormatBaseClass" followed by a
// component that gives Detect, entered in "tarvo.FileFormats"; a handler is a
// component of its own with the four handler methods, entered in
// "tarvo.FileFormatHandlers". The components have no data.
#pragma once

#include "implementation/methodslot.h"
#include "implementation/objectmodel/registryinstance.h"
#include "tarvo/classdefinition.h"
#include "tarvo/componentdefinition.h"
#include "tarvo/fileformat.h"
#include "tarvo/fileformat_handler.h"

namespace tarvo
{

struct FileFormatClass
{
	ComponentDefinition _component;
	ClassDefinition _class;
	ObjectDeclaration _superclass;
	MethodSlot _methods[FileFormatHandlerMethods::COUNT];
	ComponentMethods _blocks[1];
	RegistryInstanceEntry _entry;
};

// The component and class `id` on "tarvo.FileFormatBaseClass", and the entry
// "tarvo.FileFormats:<entry>".
void DefineFileFormatClass(FileFormatClass& definition, const char* id, FileFormatMethods::DetectMethod detect, const char* entry,
	TranslationUnitEntity* unit);

// The component and class `id` without superclass, and the entry
// "tarvo.FileFormatHandlers:<entry>".
void DefineFileFormatHandlerClass(FileFormatClass& definition, const char* id, FileFormatHandlerMethods::GetFileFormatMethod getFileFormat,
	FileFormatHandlerMethods::GetHandlerTypeMethod getHandlerType, FileFormatHandlerMethods::CreateHandlerMethod createHandler,
	FileFormatHandlerMethods::GetDependendsMethod getDependends, const char* entry, TranslationUnitEntity* unit);

// The handler methods' common parts.
// A new reference to the format that the declaration resolves to; null when
// it is not registered.
void* NewFileFormatReference(ObjectDeclaration& format);
// The strong-reference type of the interface; null, without an error, when
// the interface's type is not registered.
Result<const DataType*> StrongReferenceTypeOf(const ObjectInterfaceDeclaration& interface);

} // namespace tarvo
