#include "model/specialised/jpeg_neighbour_prediction.h"

namespace zarvo {}  // namespace zarvo
