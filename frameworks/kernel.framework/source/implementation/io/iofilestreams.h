// The file connection ("tarvo.IoConnectionFileClass"), which owns the
// open-file state, and the file input stream opened on it.
#pragma once

#include "implementation/io/iofilestate.h"
#include "tarvo/componentdefinition.h"
#include "tarvo/inputstream.h"

namespace tarvo
{

extern ComponentDefinition fileConnectionComponent;
extern ComponentDefinition fileInputStreamComponent;

struct FileConnectionData
{
	void* _self;
	// The base class keeps the Url; borrowed here.
	UrlObject* _url;
	IoFileState _state;
};

struct FileInputStreamData
{
	void* _self;
	// Held: the stream keeps its connection alive.
	void* _connection;
	IoFileState* _state;
};

// A new file connection for the Url (one reference), or the error.
Result<void*> OpenFileConnection(const UrlObject* url);

// Opens the connection's file for reading and a stream on it that holds the
// connection.
Result<InputStreamInterface*> OpenFileInputStream(FileConnectionData& connection, OPENSTREAMFLAGS flags);

} // namespace tarvo
