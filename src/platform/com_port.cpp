// Serial component: implemented with the platform layer.
