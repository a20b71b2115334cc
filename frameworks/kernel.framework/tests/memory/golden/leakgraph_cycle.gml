graph
[
	directed 1
	hierarchic 1
	node [ id 10 LabelGraphics [ text "Node @ 0x9000
(x.cpp, 1)" alignment "centered" ] ]
	node [ id 11 LabelGraphics [ text "Edge<Kind> @ 0xa000
(y.cpp, 2)" alignment "centered" ] ]
	edge [ source 10 target 11 ]
	edge [ source 11 target 10 ]
]
