/*
 * The constructor only stores a reference, so the context must outlive the parser.
 */
#include "model/specialised/jpeg_stream_parser.h"

namespace zarvo {

JpegStreamParser::JpegStreamParser(ModelContext& context) : context_(context) {}

}  // namespace zarvo
