// damaged files
