// Replaced by the node-selection services.
