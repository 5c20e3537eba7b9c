// JpegNeighbourPrediction: after every decoded coefficient, predicts the next one of the block
// from the blocks above and to the left, through integer inverse and forward transforms in the
// pixel domain.
#pragma once

namespace zarvo {

class JpegNeighbourPrediction {
public:
    JpegNeighbourPrediction() = default;
};

}  // namespace zarvo
