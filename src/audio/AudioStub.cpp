namespace orv::audio {}
