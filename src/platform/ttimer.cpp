// Reception timer: implemented with the platform layer.
